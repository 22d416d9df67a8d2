/*
 * Parses JSON text by recursive descent into a tree of Value nodes. The free Parse runs a Parser
 * over the text; ParseValue chooses a branch by the next character and calls itself for array
 * items and object members. The steps share one cursor, p_, which moves past what has been
 * consumed. A failure returns false straight up and can leave the Value half filled, so read it
 * only after Parse returned true.
 */
#pragma once
// A strict reader of JSON documents for the tests: a status file either parses whole or not at
// all, and its members can then be looked at.

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace json {

// Only the field that matches kind has meaning.
struct Value {
  enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
  bool boolean = false;
  double number = 0;
  std::string text;  // UTF-8
  std::vector<Value> items;
  std::map<std::string, Value> members;

  bool Has(const std::string& k) const { return kind == Object && members.count(k) != 0; }
  // A missing key yields a shared Null value and inserts nothing, so lookups can be chained
  // through absent members. Has tells a missing key from an explicit null.
  const Value& operator[](const std::string& k) const {
    static const Value none;
    auto it = members.find(k);
    return it == members.end() ? none : it->second;
  }
  const Value& operator[](std::size_t i) const {
    static const Value none;
    return i < items.size() ? items[i] : none;
  }
};

class Parser {
 public:
  explicit Parser(const std::string& s) : s_(s) {}
  bool Parse(Value& v) {
    if (!ParseValue(v, 0)) return false;
    // Only blanks may follow the value: "{} x" stops at 3 of 4 characters and fails.
    Skip();
    return p_ == s_.size();
  }

 private:
  void Skip() {
    while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\n' || s_[p_] == '\r' || s_[p_] == '\t'))
      ++p_;
  }
  bool Literal(const char* word) {
    std::string w = word;
    // The cursor moves only on a full match, so ParseValue can try one word after another.
    if (s_.compare(p_, w.size(), w) != 0) return false;
    p_ += w.size();
    return true;
  }
  // For example, 0x416 takes the two-byte branch and becomes D0 96.
  static void PutUtf8(std::string& out, unsigned c) {
    if (c < 0x80) out += static_cast<char>(c);
    else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  bool ParseString(std::string& out) {
    if (p_ >= s_.size() || s_[p_] != '"') return false;
    ++p_;
    while (p_ < s_.size()) {
      // Unsigned, so that UTF-8 bytes from 0x80 up do not compare below 0x20 and get refused as
      // control characters.
      unsigned char c = static_cast<unsigned char>(s_[p_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (p_ >= s_.size()) return false;
      char e = s_[p_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          if (p_ + 4 > s_.size()) return false;
          char* end = nullptr;
          std::string hex = s_.substr(p_, 4);
          unsigned long v = std::strtoul(hex.c_str(), &end, 16);
          // Conversion must reach the fourth character: "00G1" stops after two and is refused.
          if (end != hex.c_str() + 4) return false;
          p_ += 4;
          PutUtf8(out, static_cast<unsigned>(v));
          break;
        }
        default: return false;
      }
    }
    return false;
  }
  bool ParseValue(Value& v, int depth) {
    // Bounds the recursion, and so the stack: the outermost value has depth 0, and depth 64 is the
    // last accepted.
    if (depth > 64) return false;
    Skip();
    if (p_ >= s_.size()) return false;
    char c = s_[p_];
    if (c == '{') {
      v.kind = Value::Object;
      ++p_;
      Skip();
      if (p_ < s_.size() && s_[p_] == '}') return ++p_, true;
      for (;;) {
        Skip();
        std::string key;
        if (!ParseString(key)) return false;
        Skip();
        if (p_ >= s_.size() || s_[p_++] != ':') return false;
        if (!ParseValue(v.members[key], depth + 1)) return false;
        Skip();
        // After a comma the loop demands another key, so {"a":1,} fails in ParseString.
        if (p_ < s_.size() && s_[p_] == ',') { ++p_; continue; }
        if (p_ < s_.size() && s_[p_] == '}') return ++p_, true;
        return false;
      }
    }
    if (c == '[') {
      v.kind = Value::Array;
      ++p_;
      Skip();
      if (p_ < s_.size() && s_[p_] == ']') return ++p_, true;
      for (;;) {
        // The item is parsed in place; the reference holds because nested calls grow the item's
        // own vector, not this one.
        v.items.emplace_back();
        if (!ParseValue(v.items.back(), depth + 1)) return false;
        Skip();
        if (p_ < s_.size() && s_[p_] == ',') { ++p_; continue; }
        if (p_ < s_.size() && s_[p_] == ']') return ++p_, true;
        return false;
      }
    }
    if (c == '"') {
      v.kind = Value::String;
      return ParseString(v.text);
    }
    if (Literal("null")) return v.kind = Value::Null, true;
    if (Literal("true")) return v.kind = Value::Bool, v.boolean = true, true;
    if (Literal("false")) return v.kind = Value::Bool, v.boolean = false, true;
    std::size_t start = p_;
    if (p_ < s_.size() && s_[p_] == '-') ++p_;
    while (p_ < s_.size() && ((s_[p_] >= '0' && s_[p_] <= '9') || s_[p_] == '.' || s_[p_] == 'e' ||
                              s_[p_] == 'E' || s_[p_] == '+' || s_[p_] == '-'))
      ++p_;
    // Nothing consumed means no value starts here, as at the bracket in [1,].
    if (p_ == start) return false;
    v.kind = Value::Number;
    v.number = std::strtod(s_.substr(start, p_ - start).c_str(), nullptr);
    return true;
  }
  // Not a copy: the text must outlive the Parser.
  const std::string& s_;
  std::size_t p_ = 0;
};

// Pass a fresh Value, since array items are appended to those already there.
inline bool Parse(const std::string& text, Value& v) { return Parser(text).Parse(v); }

}  // namespace json
