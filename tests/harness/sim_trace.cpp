// The simulator's request trace: one "req ..." line per request received.
#include "sim_harness.h"

#include <cstdlib>
#include <sstream>

namespace tqtest {

// Succeeds only if the whole text is a decimal number: "12x" stops at 'x' and fails. On failure
// *out keeps its value.
bool ParseTraceInt(const std::string& text, int* out) {
  // Without this check strtol would stop at once on the terminator and an empty value would pass
  // as 0.
  if (text.empty()) return false;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0') return false;
  *out = static_cast<int>(v);
  return true;
}

// Fields are gathered in a local Request and moved to *r only at the end, so a rejected line
// leaves *r as it was. An unknown key or a word without '=' rejects the whole line.
bool ParseRequestLine(const std::string& line, Request* r) {
  if (line.rfind("req ", 0) != 0) return false;
  Request out;
  out.raw = line;
  std::istringstream words(line.substr(4));
  std::string word;
  while (words >> word) {
    if (word == "ignored") {
      out.ignored = true;
      continue;
    }
    const size_t eq = word.find('=');
    if (eq == std::string::npos) return false;
    const std::string key = word.substr(0, eq), value = word.substr(eq + 1);
    bool ok = true;
    if (key == "unit") ok = ParseTraceInt(value, &out.unit);
    else if (key == "fc") ok = ParseTraceInt(value, &out.function);
    else if (key == "addr") ok = ParseTraceInt(value, &out.address);
    else if (key == "qty") ok = ParseTraceInt(value, &out.quantity);
    else if (key == "exception") ok = ParseTraceInt(value, &out.exception);
    else if (key == "values") {
      std::istringstream items(value);
      std::string item;
      // "1,,2" fails on its empty middle item, while "values=" yields no items and is accepted.
      while (ok && std::getline(items, item, ',')) {
        int v = 0;
        ok = ParseTraceInt(item, &v);
        out.values.push_back(v);
      }
    } else {
      ok = false;
    }
    if (!ok) return false;
  }
  *r = std::move(out);
  return true;
}

std::string ToString(const Request& r) {
  // A parsed request prints as it was received; only one built by hand is put together from its
  // fields.
  if (!r.raw.empty()) return r.raw;
  std::string s = "req unit=" + std::to_string(r.unit) + " fc=" + std::to_string(r.function) +
                  " addr=" + std::to_string(r.address) + " qty=" + std::to_string(r.quantity);
  if (!r.values.empty()) {
    s += " values=";
    for (size_t i = 0; i < r.values.size(); ++i) s += (i ? "," : "") + std::to_string(r.values[i]);
  }
  if (r.exception) s += " exception=" + std::to_string(r.exception);
  if (r.ignored) s += " ignored";
  return s;
}

bool FindListeningLine(const std::string& output, size_t* end, uint16_t* port) {
  const std::string marker = "listening on ";
  const size_t at = output.find(marker);
  // A missing marker passes npos on, so the one check below covers both cases.
  const size_t eol = at == std::string::npos ? at : output.find('\n', at);
  if (eol == std::string::npos) return false;
  const std::string where = output.substr(at + marker.size(), eol - at - marker.size());
  *end = eol + 1;
  *port = 0;
  const size_t colon = where.rfind(':');
  int number = 0;
  if (where.find(" unit ") == std::string::npos && colon != std::string::npos &&
      ParseTraceInt(where.substr(colon + 1), &number)) {
    *port = static_cast<uint16_t>(number);
  }
  return true;
}

// "req fc=3\nreq fc" gives one request and *consumed 9, so the caller can present the unfinished
// tail again. Complete lines that do not parse are skipped but count as consumed.
std::vector<Request> ParseRequestLines(const std::string& text, size_t* consumed) {
  std::vector<Request> requests;
  size_t begin = 0;
  for (;;) {
    const size_t eol = text.find('\n', begin);
    if (eol == std::string::npos) break;  // a line still being written
    Request r;
    if (ParseRequestLine(text.substr(begin, eol - begin), &r)) requests.push_back(std::move(r));
    begin = eol + 1;
  }
  *consumed = begin;
  return requests;
}

}  // namespace tqtest
