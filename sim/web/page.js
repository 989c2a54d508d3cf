// The simulator's live page: one event stream (/api/events) brings what the
// controller does; clicks and edits write through the JSON API. The watch
// list's types (values.js), the trend plot (trend.js) and the request log
// (requests.js) are modules of their own.
"use strict";

const MAX_WATCHED = 63;

const view = {
  lamps: 32,
  markersFrom: 0, // the first M lamp
  watch: [], // [{element: "D100", count: 4, type: "s32"}]: count values of the type
  current: new Map(), // element name -> the words it holds, as last streamed
  driven: new Set(), // element names the axis program writes
  stream: null,
  live: false,
  axes: new Map(), // axis number -> {card, fields}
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
  const parts = splitName(first);
  return parts ? parts.area + (parts.number + offset) : first;
}

// A page-wide message (a write that failed, the simulator gone), not tied
// to one row.
function showMessage(text) {
  $("message").textContent = text || "";
  $("message").hidden = !text;
}

async function writeElement(name, values) {
  let response;
  try {
    response = await fetch("/api/elements/" + encodeURIComponent(name), {
      method: "PUT",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ values: values }),
    });
  } catch (e) {
    throw new Error("the simulator does not answer");
  }
  const body = await response.json();
  if (!response.ok) throw new Error(body.error || response.statusText);
  return body;
}

// Offline: nothing takes a click or an entry until the stream is back.
function setStatus(live) {
  view.live = live;
  const status = $("status");
  status.textContent = live ? "live" : "disconnected";
  status.className = "status " + (live ? "live" : "offline");
  document.body.classList.toggle("stale", !live);
  for (const control of document.querySelectorAll("main button, main input, main select")) {
    if (!control.closest("#log") && !control.closest("#trend")) control.disabled = !live;
  }
  if (!live) showMessage(OFFLINE);
  else if ($("message").textContent === OFFLINE) showMessage("");
}
const OFFLINE = "The simulator does not answer: the page shows its last state and reconnects when it is back.";

// ---- Lamps: inputs X, outputs Y, markers M --------------------------------

function lampName(area, i) {
  return area + (area === "M" ? view.markersFrom + i : i);
}

// A click switches the element; one the axis program drives asks first.
function switchLamp(lamp, name) {
  if (!view.live) return;
  const value = lamp.classList.contains("on") ? 0 : 1;
  if (view.driven.has(name) &&
      !window.confirm(name + " is driven by the axis program: switch it to " + value + " anyway?"))
    return;
  writeElement(name, [value])
    .then(() => showMessage(""))
    .catch((e) => showMessage(name + ": " + e.message));
}

function buildLamps(area) {
  const container = $(area.toLowerCase() + "-lamps");
  container.replaceChildren();
  const count = area === "M" ? markerCount() : view.lamps;
  for (let i = 0; i < count; i++) {
    const name = lampName(area, i);
    const lamp = make("button", "lamp", name);
    lamp.id = name.toLowerCase();
    lamp.type = "button";
    lamp.disabled = !view.live;
    if (view.driven.has(name)) lamp.classList.add("driven");
    lamp.addEventListener("click", () => switchLamp(lamp, name));
    container.append(lamp);
  }
}

function buildAllLamps() {
  for (const area of ["X", "Y", "M"]) buildLamps(area);
}

// M0-M7679 and M8000-M8511: as many lamps as fit before the end of the
// range the first one is in.
function markerCount() {
  const end = view.markersFrom >= 8000 ? 8512 : 7680;
  return Math.max(0, Math.min(view.lamps, end - view.markersFrom));
}

function showLamps(area, values) {
  values.forEach((v, i) => {
    const lamp = $(lampName(area, i).toLowerCase());
    if (lamp) lamp.classList.toggle("on", v !== 0);
  });
}

// ---- Watch list ---------------------------------------------------------

function wordCount(w) {
  return w.count * wordsPerValue(w.element, w.type);
}

// The watch list as the address keeps it: D100:4:s32,M6000:16,C200
function watchText() {
  return view.watch
    .map((w) => w.element + (w.count > 1 || w.type !== DEFAULT_TYPE ? ":" + w.count : "") +
      (w.type !== DEFAULT_TYPE ? ":" + w.type : ""))
    .join(",");
}

// What the stream is asked for: the watch list in words, and the M lamps.
function streamWatch() {
  const list = view.watch.map((w) => w.element + ":" + wordCount(w));
  if (markerCount() > 0) list.push("M" + view.markersFrom + ":" + markerCount());
  return list.join(",");
}

// "D100:4:s32" items; an error names the first bad one.
function parseWatch(text) {
  const list = [];
  for (const item of text.split(",")) {
    const trimmed = item.trim();
    if (!trimmed) continue;
    const [element, count, type] = trimmed.split(":");
    const w = { element: element.toUpperCase(), count: count ? Number(count) : 1, type: type || DEFAULT_TYPE };
    if (!Number.isInteger(w.count) || w.count < 1) throw new Error("'" + trimmed + "': the count must be a number from 1");
    if (!(w.type in WORD_TYPES)) throw new Error("'" + trimmed + "': no type '" + w.type + "' (" + Object.keys(WORD_TYPES).join(", ") + ")");
    if (w.type !== DEFAULT_TYPE && elementKind(w.element) !== "word")
      throw new Error("'" + trimmed + "': only words take a type");
    list.push(w);
  }
  return list;
}

function showWatchError(text) {
  $("watch-error").textContent = text || "";
}

// One row per value: its name(s), its field, a message cell.
function valueNames(w, i) {
  const words = wordsPerValue(w.element, w.type);
  const first = elementName(w.element, i * words);
  return words === 2 ? [first, elementName(w.element, i * words + 1)] : [first];
}

function showField(input) {
  const words = input.dataset.names.split(",").map((n) => view.current.get(n));
  if (words.some((v) => v === undefined)) return;
  input.value = input.dataset.kind === "word" ? formatValue(words, input.dataset.type) : String(words[0]);
}

function commitField(input, note) {
  const names = input.dataset.names.split(",");
  let values;
  try {
    values = parseEntry(input.value, input.dataset.kind, input.dataset.type);
  } catch (e) {
    note.textContent = e.message;
    showField(input);
    return;
  }
  writeElement(names[0], values)
    .then((answer) => {
      note.textContent = "";
      answer.values.forEach((v, i) => view.current.set(elementName(answer.element, i), v));
      showField(input);
      input.blur();
    })
    .catch((e) => {
      note.textContent = e.message;
      showField(input);
    });
}

function typeChooser(w) {
  const select = make("select", "type");
  select.title = "how " + w.element + " is read";
  for (const type of typesFor(w.element)) {
    const option = make("option", "", WORD_TYPES[type].label);
    option.value = type;
    select.append(option);
  }
  select.value = w.type;
  select.addEventListener("change", () => {
    w.type = select.value;
    watchChanged();
  });
  return select;
}

function buildWatchTable() {
  const body = $("watch-table").tBodies[0];
  body.replaceChildren();
  view.watch.forEach((w, index) => {
    const kind = elementKind(w.element);
    for (let i = 0; i < w.count; i++) {
      const names = valueNames(w, i);
      const row = make("tr");
      row.append(make("td", "name", names.join("\u2013")));
      const cell = make("td", "value");
      const input = make("input");
      input.id = "watch-" + names[0];
      input.dataset.names = names.join(",");
      input.dataset.kind = kind;
      input.dataset.type = w.type;
      input.autocomplete = "off";
      input.disabled = !view.live;
      const note = make("td", "note");
      input.addEventListener("keydown", (event) => {
        if (event.key === "Enter") commitField(input, note);
        if (event.key === "Escape") {
          note.textContent = "";
          showField(input);
          input.blur();
        }
      });
      input.addEventListener("blur", () => showField(input));
      cell.append(input);
      row.append(cell);
      const typeCell = make("td", "type");
      const remove = make("td", "remove");
      if (i === 0) {
        if (kind === "word") typeCell.append(typeChooser(w));
        const button = make("button", "", "\u00d7");
        button.type = "button";
        button.title = "stop watching " + w.element;
        button.addEventListener("click", () => {
          view.watch.splice(index, 1);
          watchChanged();
        });
        remove.append(button);
      }
      row.append(typeCell, note, remove);
      body.append(row);
    }
  });
}

function showWatch(records) {
  for (const record of records)
    record.values.forEach((v, i) => view.current.set(elementName(record.element, i), v));
  for (const input of document.querySelectorAll("#watch-table input")) {
    if (document.activeElement !== input) showField(input);
  }
}

// The trend's sample: every watched value as its type reads it, every
// axis's position.
function sampleValues(axes) {
  const values = new Map();
  for (const w of view.watch) {
    for (let i = 0; i < w.count; i++) {
      const names = valueNames(w, i);
      const words = names.map((n) => view.current.get(n));
      if (words.some((v) => v === undefined)) continue;
      values.set(names[0] + (w.type !== DEFAULT_TYPE ? " " + w.type : ""),
        elementKind(w.element) === "word" ? decodeNumber(words, w.type) : words[0]);
    }
  }
  for (const a of axes) values.set("axis " + a.axis + " position", a.position);
  return values;
}

// Keeps the entries the simulator knows; the first refusal is shown.
async function checkedWatch(list) {
  const known = [];
  for (const w of list) {
    const response = await fetch(
      "/api/elements/" + encodeURIComponent(w.element) + "?count=" + encodeURIComponent(wordCount(w)));
    if (response.ok) known.push(w);
    else showWatchError((await response.json()).error);
  }
  return known;
}

function keepInAddress() {
  const url = new URL(window.location.href);
  if (view.watch.length) url.searchParams.set("watch", watchText());
  else url.searchParams.delete("watch");
  if (view.markersFrom) url.searchParams.set("m", String(view.markersFrom));
  else url.searchParams.delete("m");
  window.history.replaceState(null, "", url);
}

function watchChanged() {
  keepInAddress();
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
  $("axis-cards").append(card);
  axis = { card: card, fields: fields };
  view.axes.set(number, axis);
  return axis;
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
  }
  for (const [number, axis] of view.axes) {
    if (!served.has(number)) {
      axis.card.remove();
      view.axes.delete(number);
    }
  }
}

// ---- Fault knobs ---------------------------------------------------------

const FAULT_FIELDS = [
  // option, field, list?, from the answer
  ["delay-ms", "fault-delay", false, (f) => (f.delay_ms ? [String(f.delay_ms)] : [])],
  ["exception", "fault-exception", true, (f) => f.exceptions.map((e) => e.first + "-" + e.last + ":" + e.code)],
  ["close-after", "fault-close", false, (f) => (f.close_after ? [String(f.close_after)] : [])],
  ["hold-reply", "fault-hold", true, (f) => f.hold_reply.map((h) => h.request + ":" + h.ms)],
  ["garble-reply", "fault-garble", true, (f) => f.garble_reply.map((g) => g.first + "-" + g.last)],
];

function showFaults(faults) {
  const on = [];
  for (const [option, field, , read] of FAULT_FIELDS) {
    const texts = read(faults);
    $(field).value = texts.join(", ");
    for (const t of texts) on.push("--" + option + " " + t);
  }
  $("faults-on").textContent = on.length ? "On: " + on.join(", ") : "No fault knob is on.";
  $("faults-on").classList.toggle("active", on.length > 0);
}

async function putFaults(body) {
  $("faults-error").textContent = "";
  try {
    const response = await fetch("/api/faults", {
      method: "PUT",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body),
    });
    const answer = await response.json();
    if (!response.ok) throw new Error(answer.error || response.statusText);
    showFaults(answer);
  } catch (e) {
    $("faults-error").textContent = e.message;
  }
}

function faultsBody() {
  const body = {};
  for (const [option, field, list] of FAULT_FIELDS) {
    const texts = $(field).value.split(/[,\s]+/).filter(Boolean);
    if (!texts.length) continue;
    if (!list && texts.length > 1) throw new Error("--" + option + " takes one value");
    body[option] = list ? texts : texts[0];
  }
  return body;
}

// ---- The simulator's identity: its address, knobs, driven elements --------

async function showInfo() {
  try {
    const info = await (await fetch("/api/info")).json();
    $("modbus").textContent = "Modbus on " + info.modbus;
    showFaults(info.faults);
    view.driven = new Set();
    for (const names of info.driven) {
      for (const r of namedRanges(names))
        for (let n = r.first; n <= r.last; n++) view.driven.add(r.area + n);
    }
    for (const lamp of document.querySelectorAll(".lamp"))
      lamp.classList.toggle("driven", view.driven.has(lamp.textContent));
    $("time-scale").textContent = info.time_scale !== 1 ? "time scale " + info.time_scale : "";
  } catch (e) {
    // Gone again: the stream shows it.
  }
}

// ---- The stream ----------------------------------------------------------

function connect() {
  if (view.stream) view.stream.close();
  const query = new URLSearchParams({ lamps: String(view.lamps) });
  const watch = streamWatch();
  if (watch) query.set("watch", watch);
  const stream = new EventSource("/api/events?" + query.toString());
  view.stream = stream;
  let fresh = true;
  stream.addEventListener("error", () => {
    fresh = true;
    setStatus(false);
  });
  stream.addEventListener("state", (event) => {
    const state = JSON.parse(event.data);
    if (fresh) {
      fresh = false;
      setStatus(true);
      showInfo();
    }
    showLamps("X", state.x);
    showLamps("Y", state.y);
    const watched = state.watch.slice(0, view.watch.length);
    if (state.watch.length > view.watch.length) showLamps("M", state.watch[view.watch.length].values);
    showWatch(watched);
    showAxes(state.axes);
    trendSample(sampleValues(state.axes));
    refreshLog();
  });
}

function setupControls() {
  $("watch-form").addEventListener("submit", (event) => {
    event.preventDefault();
    showWatchError("");
    let list;
    try {
      list = parseWatch($("watch-input").value);
    } catch (e) {
      return showWatchError(e.message);
    }
    // The stream takes 64 entries; the M lamps have one.
    if (view.watch.length + list.length > MAX_WATCHED)
      return showWatchError("at most " + MAX_WATCHED + " watch entries");
    const type = $("watch-type").value;
    for (const w of list) if (w.type === DEFAULT_TYPE && elementKind(w.element) === "word") w.type = type;
    checkedWatch(list).then((added) => {
      if (!added.length) return;
      view.watch.push(...added);
      $("watch-input").value = "";
      watchChanged();
    });
  });
  for (const type of Object.keys(WORD_TYPES)) {
    const option = make("option", "", WORD_TYPES[type].label);
    option.value = type;
    $("watch-type").append(option);
  }
  $("more-lamps").addEventListener("click", () => {
    view.lamps = Math.min(view.lamps * 2, 1024);
    buildAllLamps();
    connect();
  });
  $("m-form").addEventListener("submit", (event) => {
    event.preventDefault();
    const from = Number($("m-from").value);
    if (!Number.isInteger(from) || from < 0 || (from >= 7680 && from < 8000) || from > 8511) {
      $("m-error").textContent = "M lamps start at M0 to M7679 or M8000 to M8511";
      return;
    }
    $("m-error").textContent = "";
    view.markersFrom = from;
    keepInAddress();
    buildLamps("M");
    connect();
  });
  $("faults-form").addEventListener("submit", (event) => {
    event.preventDefault();
    try {
      putFaults(faultsBody());
    } catch (e) {
      $("faults-error").textContent = e.message;
    }
  });
  $("faults-off").addEventListener("click", () => putFaults({}));
}

async function start() {
  const params = new URLSearchParams(window.location.search);
  const from = Number(params.get("m") || "0");
  if (Number.isInteger(from) && from >= 0 && from <= 8511) view.markersFrom = from;
  $("m-from").value = String(view.markersFrom);
  setupControls();
  setupTrend();
  setupLog();
  try {
    view.watch = (await checkedWatch(parseWatch(params.get("watch") || ""))).slice(0, MAX_WATCHED);
  } catch (e) {
    showWatchError(e.message);
  }
  keepInAddress();
  buildAllLamps();
  buildWatchTable();
  setStatus(false);
  showMessage("");
  $("status").textContent = "connecting";
  connect();
}

start();
