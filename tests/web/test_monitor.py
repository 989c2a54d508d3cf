"""The page as an engineer's monitor, in headless Chromium against the real
simulator, with tqctl (on the library) as the Modbus side that reads back
what the page wrote: the narrow layout, typed watch rows, entries that
write nothing, forcing outputs and markers, the trend's scales and CSV, the
request log, fault knobs switched from the page, and a restart."""

import csv
import glob
import os
import socket
import struct
import subprocess

from selenium.common.exceptions import NoAlertPresentException
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

from page_driver import PATIENCE, console_errors, full_page_screenshot, open_page, text_of
from sim_harness import closed_loopback_port
from web_harness import executable, wait_for


def screenshot(browser, name, width):
    directory = os.environ.get("TQ_SCREENSHOTS", ".")
    os.makedirs(directory, exist_ok=True)
    full_page_screenshot(browser, os.path.join(directory, name), width)


def type_into(browser, field_id, text):
    field = browser.find_element(By.ID, field_id)
    field.click()
    field.send_keys(Keys.CONTROL, "a")
    field.send_keys(Keys.DELETE)
    field.send_keys(text, Keys.ENTER)
    return field


def value_of(browser, field_id):
    return browser.find_element(By.ID, field_id).get_attribute("value")


def writes(sim):
    """The write requests the simulator has traced."""
    return [line for line in sim.request_lines() if " fc=5 " in line or " fc=6 " in line or
            " fc=15 " in line or " fc=16 " in line]


def test_at_400_pixels_one_column_and_nothing_cut_off(start_sim, browser):
    sim = start_sim("--set", "X0=1,0,1,1", "--set", "X12=1,0,0,1")
    # Opened wide, then narrowed: what was laid out for 1280 px shrinks.
    open_page(browser, sim, "?watch=D100:2:s16,C200")
    browser.set_window_size(400, 900)
    WebDriverWait(browser, PATIENCE).until(
        lambda d: d.execute_script("return window.innerWidth") <= 400)
    # Rows in the log, whose table is wider than the screen.
    sim.tqctl("set", "D100", "-2", "1200")
    WebDriverWait(browser, PATIENCE).until(lambda d: value_of(d, "watch-D100") == "-2")
    WebDriverWait(browser, PATIENCE).until(lambda d: request_row(d, "D100..D101", "16 "))
    width = browser.execute_script("return document.documentElement.clientWidth")
    assert browser.execute_script("return document.documentElement.scrollWidth") <= width
    for element in ("x15", "y15", "watch-add", "axis-3", "trend-plot", "log-older"):
        right = browser.execute_script(
            "return document.getElementById(arguments[0]).getBoundingClientRect().right", element)
        assert right <= width, "%s ends at %s of %s px" % (element, right, width)
    lefts = {browser.execute_script(
        "return document.getElementById(arguments[0]).getBoundingClientRect().left", s)
        for s in ("io", "watch", "trend", "axes", "faults", "log")}
    assert len(lefts) == 1, "sections side by side at 400 px: %s" % lefts
    plot, section = [browser.execute_script(
        "return document.getElementById(arguments[0]).getBoundingClientRect().width", e)
        for e in ("trend-plot", "trend")]
    assert plot > 0.6 * section, "the plot takes %s of its section's %s px" % (plot, section)
    WebDriverWait(browser, PATIENCE).until(lambda d: value_of(d, "watch-C200") == "0")
    screenshot(browser, "sim_page_400.png", 400)
    assert console_errors(browser) == []


# Per type: what is typed, the words tqctl then reads from D200 on, and
# the text the field shows for them.
TYPES = [
    ("u16", "65535", [65535], "65535"),
    ("s16", "-2", [65534], "-2"),
    ("hex", "0x1f", [31], "0x001F"),
    ("bin", "101", [5], "0000000000000101"),
    ("u32", "70000", [4464, 1], "70000"),
    ("s32", "-2", [65534, 65535], "-2"),
    ("f32", "1.5", [0, 16320], "1.5"),
    ("u32r", "70000", [1, 4464], "70000"),
    ("s32r", "-100000", [65534, 31072], "-100000"),
    ("f32r", "-0.25", [48768, 0], "-0.25"),
]

ZERO = {"hex": "0x0000", "bin": "0000000000000000"}


def test_each_type_writes_what_is_typed_and_shows_what_is_held(start_sim, browser):
    sim = start_sim()
    for kind, typed, words, shown in TYPES:
        sim.tqctl("set", "D200", "0", "0")
        browser.get("about:blank")
        open_page(browser, sim, "?watch=D200:1:" + kind)
        kept = "D200" if kind == "u16" else "D200%3A1%3A" + kind
        assert browser.current_url.endswith("?watch=" + kept), browser.current_url
        field = "watch-D200"
        zero = ZERO.get(kind, "0")
        WebDriverWait(browser, PATIENCE).until(lambda d: value_of(d, field) == zero)
        type_into(browser, field, typed)
        assert wait_for(lambda: sim.tqctl("get", "D200", str(len(words)))["values"] == words,
                        PATIENCE, period=0.05), kind
        WebDriverWait(browser, PATIENCE).until(lambda d: value_of(d, field) == shown)
        # The same words written over Modbus: shown as the type reads them.
        sim.tqctl("set", "D200", "0", "0")
        WebDriverWait(browser, PATIENCE).until(lambda d: value_of(d, field) == zero)
        sim.tqctl("set", "D200", *[str(w) for w in words])
        WebDriverWait(browser, PATIENCE).until(lambda d: value_of(d, field) == shown)
    assert console_errors(browser) == []


def test_a_signed_word_written_by_tqctl_shows_signed(start_sim, browser):
    sim = start_sim()
    open_page(browser, sim, "?watch=D100:2:s16")
    sim.tqctl("set", "D101", "-2")
    WebDriverWait(browser, PATIENCE).until(lambda d: value_of(d, "watch-D101") == "-2")
    assert value_of(browser, "watch-D100") == "0"


# A field, its type, what is typed: nothing is written, the row says why
# and the field shows the value held again.
REFUSED_ENTRIES = [
    ("watch-D300", "empty", "", "empty"),
    ("watch-D300", "letters", "abc", "not"),
    ("watch-D300", "negative unsigned", "-1", "not"),
    ("watch-D300", "beyond a word", "70000", "not"),
    ("watch-D301", "signed beyond 16 bits", "40000", "not"),
    ("watch-D301", "a fraction", "1.5", "not"),
    ("watch-M10", "a bit of 2", "2", "0 or 1"),
]


def test_an_empty_or_bad_entry_writes_nothing(start_sim, browser):
    sim = start_sim("--set", "D300=77,65535", "--set", "M10=1")
    open_page(browser, sim, "?watch=D300,D301:1:s16,M10")
    held = {"watch-D300": "77", "watch-D301": "-1", "watch-M10": "1"}
    for field, _ in held.items():
        WebDriverWait(browser, PATIENCE).until(lambda d: value_of(d, field) == held[field])
    before = len(writes(sim))
    for field, case, typed, why in REFUSED_ENTRIES:
        type_into(browser, field, typed)
        note = browser.find_element(By.ID, field).find_element(By.XPATH, "../../td[@class='note']")
        WebDriverWait(browser, PATIENCE).until(lambda d: why in note.text)
        assert value_of(browser, field) == held[field], case
    # A write the simulator refuses (a word out of range sent as is) leaves
    # the held value in the field too.
    status, _ = sim.put("/api/elements/D300", {"values": [-1]})
    assert status == 400
    assert len(writes(sim)) == before
    assert sim.tqctl("get", "D300", "2")["values"] == [77, 65535]
    assert sim.tqctl("get", "M10")["values"] == [1]
    assert text_of(browser, "#message") == ""
    assert console_errors(browser) == []


def alert_text(browser):
    try:
        return browser.switch_to.alert.text
    except NoAlertPresentException:
        return None


def test_outputs_and_markers_are_forced_and_axis_bits_ask_first(start_sim, browser):
    sim = start_sim()
    open_page(browser, sim, "?m=6100")
    WebDriverWait(browser, PATIENCE).until(
        lambda d: "driven" in d.find_element(By.ID, "m6110").get_attribute("class"))
    assert browser.current_url.endswith("?m=6100")
    browser.find_element(By.ID, "y5").click()
    assert wait_for(lambda: sim.tqctl("get", "Y5")["values"] == [1], PATIENCE, period=0.05)
    # Enable is the host's: no question.
    browser.find_element(By.ID, "m6100").click()
    assert wait_for(lambda: sim.tqctl("get", "M6100")["values"] == [1], PATIENCE, period=0.05)
    # A request coil is the axis program's too (it clears it when the
    # command ends): a question; declined, nothing is written.
    refused = "axis 1 refused move-abs: disabled"
    browser.find_element(By.ID, "m6110").click()
    assert "axis program" in wait_for(lambda: alert_text(browser), PATIENCE)
    browser.switch_to.alert.dismiss()
    browser.find_element(By.ID, "y6").click()  # a later write, to know the first is not coming
    assert wait_for(lambda: sim.tqctl("get", "Y6")["values"] == [1], PATIENCE, period=0.05)
    assert refused not in sim.output()
    # Accepted, the program sees the request (and refuses it: the axis is
    # not enabled).
    sim.tqctl("set", "M6100", "0")
    browser.find_element(By.ID, "m6110").click()
    wait_for(lambda: alert_text(browser), PATIENCE)
    browser.switch_to.alert.accept()
    assert wait_for(lambda: refused in sim.output(), PATIENCE)
    assert sim.tqctl("get", "Y0", "8")["values"] == [0, 0, 0, 0, 0, 1, 1, 0]
    assert console_errors(browser) == []


def download(browser, button):
    for old in glob.glob(os.path.join(browser.downloads, "*")):
        os.unlink(old)
    browser.find_element(By.ID, button).click()
    path = os.path.join(browser.downloads, "tq_sim_trend.csv")
    assert wait_for(lambda: os.path.exists(path) and os.path.getsize(path) > 0, PATIENCE)
    with open(path, newline="") as f:
        return f.read()


def test_the_trend_has_scales_a_pause_and_its_samples_as_csv(start_sim, browser):
    sim = start_sim()
    open_page(browser, sim, "?watch=D400")
    for value in ("1000", "3000"):
        sim.tqctl("set", "D400", value)
        WebDriverWait(browser, PATIENCE).until(lambda d: value_of(d, "watch-D400") == value)
    def scale(selector):
        return browser.execute_script(
            "return [...document.querySelectorAll(arguments[0])].map((s) => s.textContent)",
            selector)
    WebDriverWait(browser, PATIENCE).until(lambda d: len(scale("#trend-y span")) >= 3)
    values = [float(t) for t in scale("#trend-y span")]
    assert min(values) <= 0 and max(values) >= 3000, values
    assert "now" in scale("#trend-x span") and "\u221210 s" in scale("#trend-x span")
    # Only D400 and the four axes: untick the axes, the scale follows D400.
    for box in browser.find_elements(By.CSS_SELECTOR, "#trend-legend input"):
        if box.get_attribute("data-series").startswith("axis"):
            box.click()
    values = [float(t) for t in scale("#trend-y span")]
    assert max(values) <= 4000, values

    browser.find_element(By.ID, "trend-pause").click()
    first = download(browser, "trend-csv")
    sim.tqctl("set", "D400", "5000")
    assert download(browser, "trend-csv") == first  # paused: nothing taken meanwhile
    rows = list(csv.DictReader(first.splitlines()))
    assert set(rows[0]) >= {"time", "D400", "axis 0 position"}
    held = [row["D400"] for row in rows]
    assert set(held) <= {"0", "1000", "3000"} and "1000" in held and "3000" in held
    assert held[-1] == "3000" and held.index("3000") > held.index("1000")
    browser.find_element(By.ID, "trend-pause").click()
    assert wait_for(lambda: "5000" in download(browser, "trend-csv"), PATIENCE)
    assert console_errors(browser) == []


def log_rows(browser):
    """The log table's rows as shown, read at one moment."""
    return browser.execute_script(
        "return [...document.querySelectorAll('#requests tbody tr')].map("
        "(tr) => [...tr.cells].map((td) => td.textContent))")


def request_row(browser, elements, function):
    for row in log_rows(browser):
        if len(row) == 7 and row[3] == elements and row[2].startswith(function):
            return row
    return None


def tqctl_failing(sim, *args):
    result = subprocess.run([executable("TQCTL"), "--tcp", "127.0.0.1:%d" % sim.port] +
                            list(args), capture_output=True, text=True, timeout=20)
    assert result.returncode != 0
    return result.stderr


def test_the_log_shows_each_request_and_filters_pauses_and_clears(start_sim, browser):
    sim = start_sim("--exception", "600-600:2")
    open_page(browser, sim)
    sim.tqctl("set", "D500", "7", "8")
    sim.tqctl("get", "D500", "2")
    sim.tqctl("get", "X0", "3")
    tqctl_failing(sim, "get", "D600")
    WebDriverWait(browser, PATIENCE).until(lambda d: request_row(d, "D600", "3 "))
    write = request_row(browser, "D500..D501", "16 ")
    read = request_row(browser, "D500..D501", "3 ")
    bits = request_row(browser, "X0..X2", "1 ")
    refused = request_row(browser, "D600", "3 ")
    assert write[4] == "7, 8" and write[5] == "" and write[6].startswith("ok"), write
    assert read[4] == "" and read[5] == "7, 8" and read[6].startswith("ok"), read
    assert bits[5] == "0, 0, 0", bits
    assert refused[6] == "exception 2" and refused[5] == "", refused
    assert int(write[0]) <= int(read[0]) <= int(refused[0])
    # Each tqctl call is its own connection; the trace numbers them too.
    connections = [line.split(" conn=")[1].split()[0] for line in sim.request_lines()]
    assert [write[1], read[1], bits[1], refused[1]] == connections

    field = browser.find_element(By.ID, "log-filter")
    field.send_keys("D501")
    WebDriverWait(browser, PATIENCE).until(lambda d: len(log_rows(d)) == 2)
    assert {row[2].split()[0] for row in log_rows(browser)} == {"16", "3"}
    field.send_keys(Keys.CONTROL, "a", Keys.DELETE)
    field.send_keys("conn=" + bits[1])
    WebDriverWait(browser, PATIENCE).until(lambda d: len(log_rows(d)) == 1)
    assert log_rows(browser)[0][3] == "X0..X2"
    field.send_keys(Keys.CONTROL, "a", Keys.DELETE)

    browser.find_element(By.ID, "log-pause").click()
    sim.tqctl("get", "D700")
    WebDriverWait(browser, PATIENCE).until(
        lambda d: "D700" in d.execute_script(
            "return requestLog.rows.map((r) => r.entry ? r.entry.elements : '').join(' ')"))
    assert request_row(browser, "D700", "3 ") is None
    browser.find_element(By.ID, "log-pause").click()
    assert request_row(browser, "D700", "3 ")
    browser.find_element(By.ID, "log-clear").click()
    assert log_rows(browser) == []
    sim.tqctl("get", "D701")
    WebDriverWait(browser, PATIENCE).until(lambda d: request_row(d, "D701", "3 "))
    assert request_row(browser, "D700", "3 ") is None
    assert console_errors(browser) == []


def read_registers(port, count):
    """`count` reads of D800 (fc 3) on one Modbus TCP connection."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as connection:
        for number in range(count):
            transaction = number % 65536
            connection.sendall(struct.pack(">HHHBBHH", transaction, 0, 6, 1, 3, 800, 1))
            answer = b""
            while len(answer) < 11:
                answer += connection.recv(11 - len(answer))
            assert struct.unpack(">H", answer[:2])[0] == transaction


def test_the_log_keeps_the_last_10000_and_pages_through_them(start_sim, browser):
    sim = start_sim()
    read_registers(sim.port, 10050)
    status, log = sim.get("/api/log")
    assert status == 200
    assert len(log["entries"]) == 10000 and log["skipped"] == log["last"] - 10000
    assert [e["n"] for e in log["entries"]] == list(range(log["last"] - 9999, log["last"] + 1))
    assert [e["returned"] for e in log["entries"] if e["kind"] == "request"][-1] == [0]
    status, page = sim.get("/api/log?after=%d&before=%d&limit=3" % (log["last"] - 10,
                                                                    log["last"]))
    assert [e["n"] for e in page["entries"]] == [log["last"] - 9, log["last"] - 8,
                                                 log["last"] - 7]
    for bad in ("limit=0", "limit=-1", "after=x", "before=1e3"):
        assert sim.get("/api/log?" + bad)[0] == 400, bad
    open_page(browser, sim)
    WebDriverWait(browser, PATIENCE).until(
        lambda d: text_of(d, "#log-page").endswith("of 10000 (newest first)"),
        "the log's pages: %r" % text_of(browser, "#log-page"))
    assert text_of(browser, "#log-page").startswith("rows 1\u2013100 ")
    browser.find_element(By.ID, "log-older").click()
    assert text_of(browser, "#log-page").startswith("rows 101\u2013200 ")
    assert len(log_rows(browser)) == 100


def test_a_fault_switched_on_from_the_page_answers_as_its_option(start_sim, browser):
    with_option = start_sim("--exception", "100-101:4")
    sim = start_sim()
    open_page(browser, sim)
    WebDriverWait(browser, PATIENCE).until(lambda d: "No fault knob" in text_of(d, "#faults-on"))
    type_into(browser, "fault-delay", "abc")
    WebDriverWait(browser, PATIENCE).until(lambda d: text_of(d, "#faults-error"))
    assert text_of(browser, "#faults-error") == "invalid value 'abc' for --delay-ms (0..600000)"
    assert sim.get("/api/faults")[1]["delay_ms"] == 0
    browser.find_element(By.ID, "fault-delay").clear()
    type_into(browser, "fault-exception", "100-101:4")
    WebDriverWait(browser, PATIENCE).until(
        lambda d: text_of(d, "#faults-on") == "On: --exception 100-101:4")
    expected = tqctl_failing(with_option, "get", "D100")
    got = tqctl_failing(sim, "get", "D100")
    assert got.replace(str(sim.port), "PORT") == \
        expected.replace(str(with_option.port), "PORT")
    assert "exception 4" in got
    assert sim.get("/api/info")[1]["faults"]["exceptions"] == [
        {"first": 100, "last": 101, "code": 4}]
    browser.find_element(By.ID, "faults-off").click()
    WebDriverWait(browser, PATIENCE).until(lambda d: "No fault knob" in text_of(d, "#faults-on"))
    assert sim.tqctl("get", "D100")["values"] == [0]
    # The refused knob's 400 is the one message the browser logs.
    assert [e for e in console_errors(browser) if "/api/faults" not in e["message"]] == []


def test_a_restart_is_marked_and_a_stopped_simulator_takes_no_click(start_sim, browser):
    # Held while the page waits between the two simulators, so that no
    # other program's server can answer it there meanwhile.
    port = str(closed_loopback_port())
    first = start_sim("--http", port)
    open_page(browser, first, "?watch=D100")
    first.tqctl("set", "D100", "1234")
    WebDriverWait(browser, PATIENCE).until(lambda d: request_row(d, "D100", "16 "))
    first.stop()
    WebDriverWait(browser, PATIENCE).until(lambda d: text_of(d, "#status") == "disconnected")
    assert "does not answer" in text_of(browser, "#message")
    lamp = browser.find_element(By.ID, "x3")
    assert not lamp.is_enabled()
    assert not browser.find_element(By.ID, "watch-D100").is_enabled()
    assert text_of(browser, "#watch-error") == ""

    second = start_sim("--http", port)
    WebDriverWait(browser, PATIENCE).until(lambda d: text_of(d, "#status") == "live")
    WebDriverWait(browser, PATIENCE).until(
        lambda d: any("restarted" in " ".join(r) for r in log_rows(d)))
    WebDriverWait(browser, PATIENCE).until(lambda d: value_of(d, "watch-D100") == "0")
    second.tqctl("set", "D100", "5")
    WebDriverWait(browser, PATIENCE).until(
        lambda d: (request_row(d, "D100", "16 ") or [""] * 7)[4] == "5")
    texts = [" ".join(r) for r in log_rows(browser)]
    marker = next(i for i, t in enumerate(texts) if "restarted" in t)
    old = next(i for i, t in enumerate(texts) if "1234" in t)
    assert marker < old  # newest first: the old run's rows below the marker
    csv_text = download(browser, "trend-csv")
    lines = csv_text.splitlines()
    assert "restart" in lines
    after = lines[lines.index("restart") + 1:]
    assert after and all(line.split(",")[1] in ("0", "5") for line in after)
    assert browser.find_element(By.ID, "x3").is_enabled()
    assert text_of(browser, "#message") == ""
