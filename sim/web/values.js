// How a watch row shows its words and turns what is typed into words: the
// controller holds 16-bit words (bits as 0/1, C200-C255 as signed 32-bit);
// a row's type reads one word or two (low word first, or "r": high first).
"use strict";

const WORD_TYPES = {
  u16: { label: "unsigned", words: 1 },
  s16: { label: "signed", words: 1 },
  hex: { label: "hex", words: 1 },
  bin: { label: "binary", words: 1 },
  u32: { label: "unsigned 32, low word first", words: 2 },
  s32: { label: "signed 32, low word first", words: 2 },
  f32: { label: "float, low word first", words: 2 },
  u32r: { label: "unsigned 32, high word first", words: 2 },
  s32r: { label: "signed 32, high word first", words: 2 },
  f32r: { label: "float, high word first", words: 2 },
};
const DEFAULT_TYPE = "u16";
const BIT_AREAS = new Set(["M", "X", "Y", "S", "TS", "CS", "F", "B", "L"]);

// "D100" -> {area: "D", number: 100}; null for another form.
function splitName(name) {
  const match = /^([A-Za-z]+)(\d+)$/.exec(name);
  return match ? { area: match[1].toUpperCase(), number: Number(match[2]) } : null;
}

// "bit", "dword" (C200-C255: one signed 32-bit value each) or "word".
function elementKind(name) {
  const parts = splitName(name);
  if (!parts) return "word";
  if (BIT_AREAS.has(parts.area)) return "bit";
  if (parts.area === "C" && parts.number >= 200) return "dword";
  return "word";
}

// The types a row of `name` may take: every type for words, none else.
function typesFor(name) {
  return elementKind(name) === "word" ? Object.keys(WORD_TYPES) : [];
}

function wordsPerValue(name, type) {
  return elementKind(name) === "word" ? WORD_TYPES[type].words : 1;
}

function toUint32(first, second, type) {
  const [low, high] = type.endsWith("r") ? [second, first] : [first, second];
  return high * 65536 + low;
}

// The number the words stand for (for the trend plot and CSV).
function decodeNumber(words, type) {
  if (words.length === 1) {
    const w = words[0];
    return type === "s16" && w >= 32768 ? w - 65536 : w;
  }
  const u = toUint32(words[0], words[1], type);
  if (type.startsWith("u32")) return u;
  if (type.startsWith("s32")) return u >= 2147483648 ? u - 4294967296 : u;
  const view = new DataView(new ArrayBuffer(4));
  view.setUint32(0, u);
  return view.getFloat32(0);
}

// The text a field shows for `words` read as `type`.
function formatValue(words, type) {
  if (words.length === 1 && type === "hex")
    return "0x" + words[0].toString(16).toUpperCase().padStart(4, "0");
  if (words.length === 1 && type === "bin") return words[0].toString(2).padStart(16, "0");
  const value = decodeNumber(words, type);
  if (type.startsWith("f32")) return Number.isFinite(value) ? String(Number(value.toPrecision(7))) : String(value);
  return String(value);
}

function integerIn(text, low, high, what) {
  if (!/^[+-]?\d+$/.test(text)) throw new Error("'" + text + "' is not " + what);
  const value = Number(text);
  if (value < low || value > high) throw new Error(text + " is not " + what);
  return value;
}

function wordsOf32(u, type) {
  const low = u % 65536, high = Math.floor(u / 65536);
  return type.endsWith("r") ? [high, low] : [low, high];
}

// What typed `text` writes to a row of `kind` ("bit", "word", "dword") and
// `type`: the words (or the one value of a bit or a C200-C255), or an
// Error saying why nothing is written.
function parseEntry(text, kind, type) {
  const t = text.trim();
  if (t === "") throw new Error("empty: nothing written");
  if (kind === "bit") return [integerIn(t, 0, 1, "0 or 1")];
  if (kind === "dword")
    return [integerIn(t, -2147483648, 2147483647, "a signed 32-bit integer")];
  switch (type) {
    case "u16":
      return [integerIn(t, 0, 65535, "an integer from 0 to 65535")];
    case "s16": {
      const v = integerIn(t, -32768, 32767, "an integer from -32768 to 32767");
      return [v < 0 ? v + 65536 : v];
    }
    case "hex": {
      const m = /^(?:0x)?([0-9a-f]{1,4})$/i.exec(t);
      if (!m) throw new Error("'" + t + "' is not a hex word (0x0000 to 0xFFFF)");
      return [parseInt(m[1], 16)];
    }
    case "bin": {
      const m = /^(?:0b)?([01]{1,16})$/i.exec(t.replace(/[ _]/g, ""));
      if (!m) throw new Error("'" + t + "' is not a binary word (up to 16 digits 0/1)");
      return [parseInt(m[1], 2)];
    }
  }
  if (type.startsWith("u32"))
    return wordsOf32(integerIn(t, 0, 4294967295, "an integer from 0 to 4294967295"), type);
  if (type.startsWith("s32")) {
    const v = integerIn(t, -2147483648, 2147483647, "an integer from -2147483648 to 2147483647");
    return wordsOf32(v < 0 ? v + 4294967296 : v, type);
  }
  // Floats: a decimal number that a 32-bit float can hold.
  if (!/^[+-]?(\d+\.?\d*|\.\d+)(e[+-]?\d+)?$/i.test(t)) throw new Error("'" + t + "' is not a number");
  const f = Math.fround(Number(t));
  if (!Number.isFinite(f)) throw new Error(t + " is beyond a 32-bit float");
  const view = new DataView(new ArrayBuffer(4));
  view.setFloat32(0, f);
  return wordsOf32(view.getUint32(0), type);
}
