#!/usr/bin/env python3
"""Every example of the section 3 pages, and the README's C example, built
and run as a reader would, its output checked against what the page says it
prints.

    examples_test.py MAN3_DIR README TQ_SIM INCLUDE_DIR LIBRARY_DIR [CFLAGS...]

A page's EXAMPLE (or EXAMPLES) section holds the program, then the
simulator's command line and then the output, each an .EX block (no command
line for an example that needs no controller). The README's C example is its
first ```c block; the ```console block after it has the command lines
("$ tq_sim ...") and the output. Each program is compiled with -Wall
-Werror (plus CFLAGS, the build's sanitizer flags), the simulator started as
written but on a free loopback port, and the program run with 127.0.0.1 and
that port as its arguments.
"""

import os
import re
import shlex
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "python"))
import man_source  # noqa: E402
import sim_harness  # noqa: E402

failures = []


def fail(text):
    failures.append(text)
    print("examples: " + text, file=sys.stderr)


def page_examples(folder):
    """(name, program lines, simulator command or None, output lines)."""
    out = []
    for entry in sorted(os.listdir(folder)):
        path = os.path.join(folder, entry)
        if not re.fullmatch(r"\w+\.3", entry) or os.path.islink(path):
            continue
        parts = man_source.sections(man_source.read(path))
        lines = parts.get("EXAMPLE", parts.get("EXAMPLES"))
        if lines is None:
            fail("%s has no EXAMPLE" % entry)
            continue
        blocks = man_source.example_blocks(lines)
        if len(blocks) == 3:
            out.append((entry, blocks[0], blocks[1][0], blocks[2]))
        elif len(blocks) == 2:
            out.append((entry, blocks[0], None, blocks[1]))
        else:
            fail("%s: its example has %d blocks, not program, [simulator,] output" % (entry, len(blocks)))
    return out


def readme_example(readme):
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    program = re.search(r"^```c\n(.*?)^```\n", text, flags=re.S | re.M)
    if not program:
        fail("%s has no ```c block" % readme)
        return []
    console = re.search(r"^```console\n(.*?)^```\n", text[program.end():], flags=re.S | re.M)
    if not console:
        fail("%s: no ```console block after its C example" % readme)
        return []
    lines = console.group(1).splitlines()
    sims = [l[2:].rstrip(" &") for l in lines if l.startswith("$ tq_sim ")]
    output = [l for l in lines if not l.startswith("$ ")]
    return [("README.md", program.group(1).splitlines(), sims[0] if sims else None, output)]


def simulator_args(command):
    """The example's simulator command line, on a free loopback port."""
    args = shlex.split(command)[1:]
    if "--port" in args:
        args[args.index("--port") + 1] = "0"
    else:
        args += ["--port", "0"]
    return args


def run_example(name, program, command, expected, tools, work):
    _, include, libdir, cflags = tools
    source = os.path.join(work, "example.c")
    binary = os.path.join(work, "example")
    with open(source, "w", encoding="utf-8") as f:
        f.write("\n".join(program) + "\n")
    modbus = subprocess.run(["pkg-config", "--cflags", "libmodbus"], stdout=subprocess.PIPE,
                            text=True, check=True).stdout.split()
    build = subprocess.run(["cc", "-Wall", "-Werror"] + cflags + ["-I", include] + modbus +
                           [source, "-o", binary, "-L", libdir, "-Wl,-rpath," + libdir, "-lTQ_PlcLink"],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, check=False)
    if build.returncode != 0:
        fail("%s: its example does not build:\n%s" % (name, build.stdout))
        return
    arguments = []
    simulator = None
    if command:
        try:
            simulator = sim_harness.Simulator(simulator_args(command))
        except RuntimeError as error:
            fail("%s: the simulator did not start: %s" % (name, error))
            return
        arguments = ["127.0.0.1", str(simulator.port)]
    try:
        environment = {k: v for k, v in os.environ.items() if not k.startswith("TQ_PLCLINK_")}
        result = subprocess.run([binary] + arguments, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True, timeout=60, env=environment, check=False)
    finally:
        if simulator:
            simulator.stop()
    got = result.stdout.splitlines()
    if result.returncode != 0 or got != expected:
        fail("%s: its example exits %d and prints\n  %s\nnot\n  %s\n%s" %
             (name, result.returncode, "\n  ".join(got), "\n  ".join(expected), result.stderr))
    else:
        print("examples: %s prints what it says" % name)


def main(argv):
    folder, readme, tq_sim, include, libdir = argv[1:6]
    os.environ["TQ_SIM"] = tq_sim
    tools = (tq_sim, include, libdir, argv[6:])
    examples = page_examples(folder) + readme_example(readme)
    for name, program, command, expected in examples:
        with tempfile.TemporaryDirectory() as work:
            run_example(name, program, command, expected, tools, work)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
