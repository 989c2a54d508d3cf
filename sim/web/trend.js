// The trend plot: the watched values and the axes' positions, one sample
// per state of the stream, the last minute; a time scale (seconds before
// the newest sample) and a value scale over the series shown, a pause, and
// the samples held as CSV.
"use strict";

const TREND_SAMPLES = 600; // one every 100 ms: a minute
const TREND_COLOURS = ["#24415c", "#d64541", "#2fb457", "#e08e0b", "#8e44ad", "#16a2b8",
  "#7f8c8d", "#c0392b", "#2c3e50", "#27ae60"];

const trend = {
  times: [], // ms since the epoch, one per sample
  series: new Map(), // name -> {values: [], colour, shown, legend}
  breaks: [], // sample indexes where the simulator restarted
  paused: false,
};

function trendSeries(name) {
  let s = trend.series.get(name);
  if (s) return s;
  const colour = TREND_COLOURS[trend.series.size % TREND_COLOURS.length];
  s = { values: new Array(trend.times.length).fill(null), colour: colour, shown: true };
  const label = make("label", "legend");
  const box = make("input");
  box.type = "checkbox";
  box.checked = true;
  box.dataset.series = name;
  box.addEventListener("change", () => {
    s.shown = box.checked;
    drawTrend();
  });
  const swatch = make("span", "swatch");
  swatch.style.background = colour;
  label.append(box, swatch, document.createTextNode(name));
  $("trend-legend").append(label);
  s.legend = label;
  trend.series.set(name, s);
  return s;
}

// One sample: `values` maps series names to numbers; series not in it get
// no value at this time.
function trendSample(values) {
  if (trend.paused) return;
  for (const name of values.keys()) trendSeries(name);
  trend.times.push(Date.now());
  for (const [name, s] of trend.series) s.values.push(values.has(name) ? values.get(name) : null);
  if (trend.times.length > TREND_SAMPLES) {
    trend.times.shift();
    for (const s of trend.series.values()) s.values.shift();
    trend.breaks = trend.breaks.map((b) => b - 1).filter((b) => b >= 0);
  }
  for (const [name, s] of trend.series) {
    if (s.values.every((v) => v === null)) {
      s.legend.remove();
      trend.series.delete(name);
    }
  }
  drawTrend();
}

// The simulator restarted: the lines break here instead of dropping to its
// fresh values.
function trendBreak() {
  trend.breaks.push(trend.times.length);
}

// About five round steps from low to high.
function niceTicks(low, high) {
  const span = high - low;
  const rough = span / 5;
  const power = Math.pow(10, Math.floor(Math.log10(rough)));
  const step = [1, 2, 5, 10].map((m) => m * power).find((s) => s >= rough);
  const ticks = [];
  for (let v = Math.ceil(low / step) * step; v <= high + step * 1e-9; v += step)
    ticks.push(Number(v.toPrecision(12)));
  return ticks;
}

function scaleLabel(container, text, style) {
  const label = make("span", "", text);
  Object.assign(label.style, style);
  container.append(label);
}

function drawTrend() {
  const canvas = $("trend-plot");
  const width = canvas.clientWidth, height = canvas.clientHeight;
  if (canvas.width !== width) canvas.width = width;
  if (canvas.height !== height) canvas.height = height;
  const context = canvas.getContext("2d");
  context.clearRect(0, 0, width, height);
  const yScale = $("trend-y"), xScale = $("trend-x");
  yScale.replaceChildren();
  xScale.replaceChildren();
  const shown = [...trend.series.values()].filter((s) => s.shown);
  const all = shown.flatMap((s) => s.values).filter((v) => v !== null && Number.isFinite(v));
  if (!trend.times.length || !all.length) return;
  let low = Math.min(...all), high = Math.max(...all);
  if (high === low) {
    high += 1;
    low -= 1;
  }
  const ticks = niceTicks(low, high);
  low = Math.min(low, ticks[0]);
  high = Math.max(high, ticks[ticks.length - 1]);
  const newest = trend.times[trend.times.length - 1];
  const spanMs = (TREND_SAMPLES - 1) * 100;
  const x = (t) => width - ((newest - t) / spanMs) * width;
  const y = (v) => height - 4 - ((v - low) / (high - low)) * (height - 8);
  context.strokeStyle = "#e3e7eb";
  context.lineWidth = 1;
  for (const v of ticks) {
    context.beginPath();
    context.moveTo(0, y(v));
    context.lineTo(width, y(v));
    context.stroke();
    scaleLabel(yScale, String(v), { top: y(v) + "px" });
  }
  for (let s = 0; s <= spanMs / 1000; s += 10) {
    const px = x(newest - s * 1000);
    context.beginPath();
    context.moveTo(px, 0);
    context.lineTo(px, height);
    context.stroke();
    scaleLabel(xScale, s === 0 ? "now" : "\u2212" + s + " s", { left: px + "px" });
  }
  context.strokeStyle = "#d64541";
  for (const b of trend.breaks) {
    if (b >= trend.times.length) continue;
    context.beginPath();
    context.moveTo(x(trend.times[b]), 0);
    context.lineTo(x(trend.times[b]), height);
    context.stroke();
  }
  context.lineWidth = 1.5;
  for (const s of shown) {
    context.strokeStyle = s.colour;
    context.beginPath();
    let drawing = false;
    s.values.forEach((v, i) => {
      if (v === null || !Number.isFinite(v) || trend.breaks.includes(i)) drawing = false;
      if (v === null || !Number.isFinite(v)) return;
      if (drawing) context.lineTo(x(trend.times[i]), y(v));
      else context.moveTo(x(trend.times[i]), y(v));
      drawing = true;
    });
    context.stroke();
  }
}

function csvField(text) {
  return /[",\n]/.test(text) ? '"' + text.replace(/"/g, '""') + '"' : text;
}

// Every sample held: time (ISO), then one column per series; a restart is
// a row of its own.
function trendCsv() {
  const names = [...trend.series.keys()];
  const lines = [["time"].concat(names).map(csvField).join(",")];
  trend.times.forEach((t, i) => {
    if (trend.breaks.includes(i)) lines.push("restart");
    const row = [new Date(t).toISOString()];
    for (const name of names) {
      const v = trend.series.get(name).values[i];
      row.push(v === null ? "" : String(v));
    }
    lines.push(row.join(","));
  });
  return lines.join("\n") + "\n";
}

function setupTrend() {
  $("trend-pause").addEventListener("click", () => {
    trend.paused = !trend.paused;
    $("trend-pause").textContent = trend.paused ? "resume" : "pause";
    $("trend-pause").classList.toggle("active", trend.paused);
  });
  $("trend-csv").addEventListener("click", () => {
    const link = make("a");
    link.href = URL.createObjectURL(new Blob([trendCsv()], { type: "text/csv" }));
    link.download = "tq_sim_trend.csv";
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 10000);
  });
  window.addEventListener("resize", drawTrend);
}
