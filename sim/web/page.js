// The simulator's live page: one event stream (/api/events) brings what the
// controller does; clicks and edits write through the JSON API.
"use strict";

const PLOT_SAMPLES = 100; // the last 10 s of states, one every 100 ms
const MAX_LOG_LINES = 100;

const view = {
  lamps: 32,
  watch: [], // [{element: "D100", count: 4}]
  stream: null,
  axes: new Map(), // axis number -> {card, fields, history}
};

function $(id) {
  return document.getElementById(id);
}

function make(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

// "D100" and 2 -> "D102"
function elementName(first, offset) {
  const match = /^([A-Za-z]+)(\d+)$/.exec(first);
  return match ? match[1].toUpperCase() + (Number(match[2]) + offset) : first;
}

function watchText() {
  return view.watch.map((w) => (w.count > 1 ? w.element + ":" + w.count : w.element)).join(",");
}

function parseWatch(text) {
  const list = [];
  for (const item of text.split(",")) {
    const trimmed = item.trim();
    if (!trimmed) continue;
    const [element, count] = trimmed.split(":");
    list.push({ element: element.toUpperCase(), count: count ? Number(count) : 1 });
  }
  return list;
}

async function writeElement(name, values) {
  const response = await fetch("/api/elements/" + encodeURIComponent(name), {
    method: "PUT",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ values: values }),
  });
  const body = await response.json();
  if (!response.ok) throw new Error(body.error || response.statusText);
  return body;
}

function setStatus(live) {
  const status = $("status");
  status.textContent = live ? "live" : "disconnected";
  status.className = "status " + (live ? "live" : "offline");
  document.body.classList.toggle("stale", !live);
}

// ---- Inputs and outputs -----------------------------------------------

function buildLamps(area, container, clickable) {
  container.replaceChildren();
  for (let i = 0; i < view.lamps; i++) {
    const lamp = make(clickable ? "button" : "span", "lamp", area + i);
    lamp.id = area.toLowerCase() + i;
    if (clickable) {
      lamp.type = "button";
      lamp.addEventListener("click", () => {
        const value = lamp.classList.contains("on") ? 0 : 1;
        writeElement(area + i, [value]).catch((e) => showError(e.message));
      });
    }
    container.append(lamp);
  }
}

function showLamps(area, values) {
  values.forEach((v, i) => {
    const lamp = $(area + i);
    if (lamp) lamp.classList.toggle("on", v !== 0);
  });
}

// ---- Watch list ---------------------------------------------------------

function showError(text) {
  $("watch-error").textContent = text || "";
}

function buildWatchTable() {
  const body = $("watch-table").tBodies[0];
  body.replaceChildren();
  view.watch.forEach((w, index) => {
    for (let i = 0; i < w.count; i++) {
      const name = elementName(w.element, i);
      const row = make("tr");
      row.append(make("td", "name", name));
      const cell = make("td");
      const input = make("input");
      input.id = "watch-" + name;
      input.dataset.element = name;
      input.addEventListener("keydown", (event) => {
        if (event.key !== "Enter") return;
        const value = Number(input.value);
        writeElement(name, [value])
          .then(() => {
            showError("");
            input.blur();
          })
          .catch((e) => showError(name + ": " + e.message));
      });
      cell.append(input);
      row.append(cell);
      const remove = make("td");
      if (i === 0) {
        const button = make("button", "", "\u00d7");
        button.type = "button";
        button.title = "stop watching " + w.element;
        button.addEventListener("click", () => {
          view.watch.splice(index, 1);
          watchChanged();
        });
        remove.append(button);
      }
      row.append(remove);
      body.append(row);
    }
  });
}

function showWatch(records) {
  for (const record of records) {
    record.values.forEach((v, i) => {
      const input = $("watch-" + elementName(record.element, i));
      if (input && document.activeElement !== input) input.value = String(v);
    });
  }
}

// Keeps the entries the simulator knows; the first refusal is shown.
async function checkedWatch(list) {
  const known = [];
  for (const w of list) {
    const response = await fetch(
      "/api/elements/" + encodeURIComponent(w.element) + "?count=" + encodeURIComponent(w.count)
    );
    if (response.ok) known.push(w);
    else showError((await response.json()).error);
  }
  return known;
}

function watchChanged() {
  const url = new URL(window.location.href);
  if (view.watch.length) url.searchParams.set("watch", watchText());
  else url.searchParams.delete("watch");
  window.history.replaceState(null, "", url);
  buildWatchTable();
  connect();
}

// ---- Axes ----------------------------------------------------------------

const AXIS_FIELDS = [
  ["position", "position"],
  ["velocity", "velocity"],
  ["command", "command"],
];
const AXIS_FLAGS = [
  ["enable", "enable"],
  ["busy", "busy"],
  ["done", "done"],
  ["limit_neg", "limit \u2212"],
  ["home", "home"],
  ["limit_pos", "limit +"],
];

function axisCard(number) {
  let axis = view.axes.get(number);
  if (axis) return axis;
  const card = make("div", "axis");
  card.id = "axis-" + number;
  const title = make("h3", "", "Axis " + number + " ");
  const state = make("span", "state");
  title.append(state);
  card.append(title);
  const list = make("dl");
  const fields = { state: state };
  for (const [key, label] of AXIS_FIELDS) {
    list.append(make("dt", "", label));
    fields[key] = make("dd", key);
    list.append(fields[key]);
  }
  card.append(list);
  const flags = make("div", "flags");
  for (const [key, label] of AXIS_FLAGS) {
    fields[key] = make("span", "flag " + key + (key.startsWith("limit") ? " limit" : ""), label);
    flags.append(fields[key]);
  }
  card.append(flags);
  const plot = make("canvas");
  plot.width = 240;
  plot.height = 60;
  card.append(plot);
  $("axis-cards").append(card);
  axis = { card: card, fields: fields, plot: plot, history: [] };
  view.axes.set(number, axis);
  return axis;
}

function drawPlot(axis) {
  const context = axis.plot.getContext("2d");
  const { width, height } = axis.plot;
  context.clearRect(0, 0, width, height);
  const h = axis.history;
  if (h.length < 2) return;
  let low = Math.min(...h);
  let high = Math.max(...h);
  if (high === low) {
    high += 1;
    low -= 1;
  }
  context.strokeStyle = "#24415c";
  context.lineWidth = 1.5;
  context.beginPath();
  // The newest sample at the right edge.
  h.forEach((p, i) => {
    const x = width - ((h.length - 1 - i) / (PLOT_SAMPLES - 1)) * width;
    const y = height - 4 - ((p - low) / (high - low)) * (height - 8);
    if (i === 0) context.moveTo(x, y);
    else context.lineTo(x, y);
  });
  context.stroke();
}

function showAxes(records) {
  const served = new Set();
  for (const record of records) {
    served.add(record.axis);
    const axis = axisCard(record.axis);
    axis.fields.state.textContent = record.enable ? record.state : "disabled";
    axis.fields.position.textContent = String(record.position);
    axis.fields.velocity.textContent = String(record.velocity);
    axis.fields.command.textContent = record.command || "\u2013";
    for (const [key] of AXIS_FLAGS) axis.fields[key].classList.toggle("on", record[key]);
    axis.history.push(record.position);
    if (axis.history.length > PLOT_SAMPLES) axis.history.shift();
    drawPlot(axis);
  }
  for (const [number, axis] of view.axes) {
    if (!served.has(number)) {
      axis.card.remove();
      view.axes.delete(number);
    }
  }
}

// ---- Request log ---------------------------------------------------------

function requestText(r) {
  let text = "fc " + r.fc + " " + (r.elements || "addr " + r.address);
  if (r.values) text += " = " + r.values.join(", ");
  if (r.exception) text += " \u2192 exception " + r.exception;
  if (r.ignored) text += " (ignored)";
  if (r.connection) text += "  [conn " + r.connection + "]";
  return text;
}

function log(text, className) {
  const list = $("requests");
  list.prepend(make("li", className, text));
  while (list.children.length > MAX_LOG_LINES) list.lastChild.remove();
}

async function showInfo() {
  try {
    const info = await (await fetch("/api/info")).json();
    $("modbus").textContent = "Modbus on " + info.modbus;
    const f = info.faults;
    const knobs = [];
    if (f.delay_ms) knobs.push("--delay-ms " + f.delay_ms);
    for (const e of f.exceptions) knobs.push("--exception " + e.first + "-" + e.last + ":" + e.code);
    if (f.close_after) knobs.push("--close-after " + f.close_after);
    for (const h of f.hold_reply) knobs.push("--hold-reply " + h.request + ":" + h.ms);
    for (const g of f.garble_reply) knobs.push("--garble-reply " + g.first + "-" + g.last);
    for (const h of f.split_reply) knobs.push("--split-reply " + h.request + ":" + h.ms);
    if (info.time_scale !== 1) knobs.push("--time-scale " + info.time_scale);
    $("faults").textContent = "Fault knobs: " + (knobs.length ? knobs.join(", ") : "none");
  } catch (e) {
    $("faults").textContent = "";
  }
}

// ---- The stream ----------------------------------------------------------

function connect() {
  if (view.stream) view.stream.close();
  const query = new URLSearchParams({ lamps: String(view.lamps) });
  if (view.watch.length) query.set("watch", watchText());
  const stream = new EventSource("/api/events?" + query.toString());
  view.stream = stream;
  stream.addEventListener("open", () => setStatus(true));
  stream.addEventListener("error", () => setStatus(false));
  stream.addEventListener("state", (event) => {
    const state = JSON.parse(event.data);
    setStatus(true);
    showLamps("x", state.x);
    showLamps("y", state.y);
    showWatch(state.watch);
    showAxes(state.axes);
  });
  stream.addEventListener("request", (event) => {
    const r = JSON.parse(event.data);
    log(requestText(r), r.exception ? "exception" : "");
  });
  stream.addEventListener("axis", (event) => log(JSON.parse(event.data).line, "axis-event"));
  stream.addEventListener("link", (event) => log(JSON.parse(event.data).line, "link-event"));
  stream.addEventListener("skipped", (event) => log("\u2026 " + event.data + " more", "skipped"));
}

async function start() {
  const params = new URLSearchParams(window.location.search);
  view.watch = await checkedWatch(parseWatch(params.get("watch") || ""));
  buildLamps("X", $("x-lamps"), true);
  buildLamps("Y", $("y-lamps"), false);
  buildWatchTable();
  $("watch-form").addEventListener("submit", (event) => {
    event.preventDefault();
    showError("");
    checkedWatch(parseWatch($("watch-input").value)).then((added) => {
      if (!added.length) return;
      view.watch.push(...added);
      $("watch-input").value = "";
      watchChanged();
    });
  });
  $("more-lamps").addEventListener("click", () => {
    view.lamps = Math.min(view.lamps * 2, 1024);
    buildLamps("X", $("x-lamps"), true);
    buildLamps("Y", $("y-lamps"), false);
    connect();
  });
  showInfo();
  connect();
}

start();
