// The request log: what the simulator keeps (/api/log, its last 10,000
// requests and events) fetched after every state, held here across
// restarts with a marker line at each, shown as a table a page at a time,
// newest first, filtered by element or connection; a pause and a clear.
"use strict";

const LOG_HELD = 10000;
const LOG_PAGE_ROWS = 100;
const FUNCTIONS = {
  1: "read coils", 2: "read inputs", 3: "read registers", 4: "read input registers",
  5: "write coil", 6: "write register", 15: "write coils", 16: "write registers",
};

const requestLog = {
  rows: [], // oldest first: {entry} or {marker: text}
  byNumber: new Map(), // entry number -> row, this run's
  run: null,
  cursor: 0, // every entry up to this one is final or dropped
  last: 0, // the newest entry number seen
  waiting: new Set(), // numbers of requests not answered yet
  fetching: false,
  paused: false,
  page: 0,
  shownRows: [],
};

// "D100..D103,coil7680" -> [{area, first, last}]
function namedRanges(elements) {
  const ranges = [];
  for (const piece of (elements || "").split(",")) {
    const [first, last] = piece.split("..");
    const a = splitName(first), b = splitName(last || first);
    if (a && b) ranges.push({ area: a.area, first: a.number, last: b.number });
  }
  return ranges;
}

// A filter of words, each an element name ("D102": requests covering it)
// or "conn=N" / "#N" (requests of connection N); every word must match.
function matches(row, filter) {
  if (!filter) return true;
  if (row.marker) return true;
  const e = row.entry;
  for (const word of filter.split(/\s+/).filter(Boolean)) {
    const conn = /^(?:conn=|#)(\d+)$/i.exec(word);
    if (conn) {
      if (e.kind !== "request" || e.connection !== Number(conn[1])) return false;
      continue;
    }
    const name = splitName(word);
    if (!name || e.kind !== "request") return false;
    const hit = namedRanges(e.elements).some(
      (r) => r.area === name.area && r.first <= name.number && name.number <= r.last);
    if (!hit) return false;
  }
  return true;
}

function resultText(e) {
  if (e.exception) return "exception " + e.exception;
  if (e.ignored) return "ignored, no answer";
  if (!e.answered) return requestLog.waiting.has(e.n) ? "waiting" : "no answer";
  if (e.garbled) return "garbled";
  return "ok, " + (e.answered_ms - e.ms) + " ms";
}

// "1, 2, 3" and, where the simulator kept only the first ones, "… (+N)".
function valuesText(values, leftOut) {
  if (!values) return "";
  return values.join(", ") + (leftOut ? " \u2026 (+" + leftOut + ")" : "");
}

function logCells(row) {
  if (row.marker) return [["marker", row.marker]];
  const e = row.entry;
  if (e.kind !== "request") return [["ms", String(e.ms)], [e.kind + "-event", e.line]];
  return [
    ["ms", String(e.ms)],
    ["conn", String(e.connection)],
    ["fc", e.fc + (FUNCTIONS[e.fc] ? " " + FUNCTIONS[e.fc] : "")],
    ["elements", e.elements || "addr " + e.address + " \u00d7" + e.quantity],
    ["written", valuesText(e.values, e.values_left_out)],
    ["returned", valuesText(e.returned, e.returned_left_out)],
    ["result", resultText(e)],
  ];
}

function drawLog() {
  if (requestLog.paused) return;
  const filter = $("log-filter").value.trim();
  const rows = requestLog.rows.filter((r) => matches(r, filter)).reverse();
  const pages = Math.max(1, Math.ceil(rows.length / LOG_PAGE_ROWS));
  requestLog.page = Math.min(requestLog.page, pages - 1);
  const first = requestLog.page * LOG_PAGE_ROWS;
  const body = $("requests").tBodies[0];
  body.replaceChildren();
  for (const row of rows.slice(first, first + LOG_PAGE_ROWS)) {
    const tr = make("tr", row.marker ? "marker" : row.entry.kind);
    if (!row.marker && row.entry.exception) tr.classList.add("exception");
    const cells = logCells(row);
    cells.forEach(([kind, text], i) => {
      const td = make("td", kind, text);
      if (i === cells.length - 1 && cells.length < 7) td.colSpan = 8 - cells.length;
      tr.append(td);
    });
    body.append(tr);
  }
  $("log-page").textContent = rows.length
    ? "rows " + (first + 1) + "\u2013" + Math.min(first + LOG_PAGE_ROWS, rows.length) + " of " +
      rows.length + " (newest first)"
    : "no rows";
  $("log-newer").disabled = requestLog.page === 0;
  $("log-older").disabled = requestLog.page >= pages - 1;
}

function addRow(row) {
  requestLog.rows.push(row);
  if (requestLog.rows.length > LOG_HELD) {
    const dropped = requestLog.rows.shift();
    if (dropped.entry && requestLog.byNumber.get(dropped.entry.n) === dropped)
      requestLog.byNumber.delete(dropped.entry.n);
  }
}

// A restart: a marker, and numbering from the start again.
function newRun(run) {
  if (requestLog.run !== null) {
    addRow({ marker: "\u2014 the simulator restarted at " + new Date().toLocaleTimeString() + " \u2014" });
    trendBreak();
  }
  requestLog.run = run;
  requestLog.byNumber.clear();
  requestLog.waiting.clear();
  requestLog.cursor = requestLog.last = 0;
}

function takeEntries(answer) {
  for (const e of answer.entries) {
    const known = requestLog.byNumber.get(e.n);
    if (known) known.entry = e;
    else if (e.n > requestLog.last) {
      const row = { entry: e };
      addRow(row);
      requestLog.byNumber.set(e.n, row);
    }
    requestLog.last = Math.max(requestLog.last, e.n);
    if (e.kind === "request" && !e.ignored && !e.answered) requestLog.waiting.add(e.n);
    else requestLog.waiting.delete(e.n);
  }
  // A request the simulator no longer keeps, or whose connection closed,
  // will not be answered.
  const closed = new Set();
  for (const e of answer.entries) {
    const m = e.kind === "link" && /^close conn=(\d+)/.exec(e.line);
    if (m) closed.add(Number(m[1]));
  }
  for (const n of requestLog.waiting) {
    const row = requestLog.byNumber.get(n);
    if (!row || n <= answer.last - LOG_HELD || closed.has(row.entry.connection))
      requestLog.waiting.delete(n);
  }
  requestLog.cursor = requestLog.waiting.size ? Math.min(...requestLog.waiting) - 1 : requestLog.last;
}

// After each state: what came since, and the answers to requests waiting.
async function refreshLog() {
  if (requestLog.fetching) return;
  requestLog.fetching = true;
  try {
    const after = requestLog.cursor;
    let answer = await (await fetch("/api/log?after=" + after)).json();
    let restarted = false;
    if (answer.run !== requestLog.run || answer.last < requestLog.last) {
      restarted = requestLog.run !== null;
      newRun(answer.run);
      if (after !== 0) answer = await (await fetch("/api/log?after=0")).json();
    }
    // Redrawn only when something came or changed: a row read stays put.
    const before = JSON.stringify([requestLog.last, [...requestLog.waiting]]);
    takeEntries(answer);
    if (restarted || answer.entries.length || before !== JSON.stringify([requestLog.last, [...requestLog.waiting]]))
      drawLog();
  } catch (e) {
    // The simulator has gone: the stream shows it.
  } finally {
    requestLog.fetching = false;
  }
}

function setupLog() {
  $("log-filter").addEventListener("input", () => {
    requestLog.page = 0;
    drawLog();
  });
  $("log-pause").addEventListener("click", () => {
    requestLog.paused = !requestLog.paused;
    $("log-pause").textContent = requestLog.paused ? "resume" : "pause";
    $("log-pause").classList.toggle("active", requestLog.paused);
    drawLog();
  });
  $("log-clear").addEventListener("click", () => {
    requestLog.rows = [];
    requestLog.byNumber.clear();
    requestLog.page = 0;
    const paused = requestLog.paused;
    requestLog.paused = false;
    drawLog();
    requestLog.paused = paused;
  });
  $("log-newer").addEventListener("click", () => {
    requestLog.page = Math.max(0, requestLog.page - 1);
    drawLog();
  });
  $("log-older").addEventListener("click", () => {
    requestLog.page += 1;
    drawLog();
  });
}
