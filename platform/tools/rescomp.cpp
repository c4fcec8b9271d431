// Compiles a text description of resources into a resource file of the
// platform layer (platform/resource_format.h).
//
//   quor_rescomp description.r [more.r ...] output.rsrc
//
// The descriptions are read in turn into one file; each is a run of
// resources:
//
//   # a comment, to the end of the line
//   resource 'cdci' 128 {
//     pstring "quor MPEG-4"   # length byte and the characters
//     int16 5  int32 0x10  int8 1
//     ostype 'QUOR'           # a four-character code, as a 32-bit number
//     cstring "text"          # the characters and a zero byte
//     zeros 4
//   }
//
// Numbers are decimal, or hexadecimal after 0x, optionally negative; every
// number is written in the byte order of the machine that runs the compiler.
// Strings take \\, \" and \xHH escapes. Any error prints its line and fails
// without writing the output.
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/resource_format.h"

namespace {

// kind says which other field counts: number for kNumber and kCode, text for kWord and kString. A
// kNumber also keeps its spelling in text for error messages.
struct Token {
  enum Kind { kWord, kNumber, kString, kCode, kOpen, kClose, kEnd } kind;
  std::string text;
  int64_t number = 0;
  int line = 0;
};

struct Failure {
  int line;
  std::string message;
};

// Hands out one token per Next call and, once the text is used up, kEnd on every further call.
class Lexer {
 public:
  explicit Lexer(std::string text) : text_(std::move(text)) {}

  Token Next() {
    SkipSpace();
    Token t{Token::kEnd, "", 0, line_};
    if (at_ >= text_.size()) return t;
    const char c = text_[at_];
    if (c == '{' || c == '}') {
      ++at_;
      t.kind = c == '{' ? Token::kOpen : Token::kClose;
      return t;
    }
    if (c == '"') return Quoted(t);
    if (c == '\'') {
      // The opening quote is at at_, the four characters at at_ + 1 to at_ + 4, and the closing
      // quote at at_ + 5.
      if (at_ + 5 >= text_.size() || text_[at_ + 5] != '\'') throw Failure{line_, "a four-character code needs four characters between quotes"};
      t.kind = Token::kCode;
      // The first character ends up in the top byte: 'abcd' becomes 0x61626364. The uint8_t cast
      // keeps a character above 0x7F from being sign-extended over the others.
      for (int i = 1; i <= 4; ++i) t.number = (t.number << 8) | uint8_t(text_[at_ + size_t(i)]);
      at_ += 6;
      return t;
    }
    const size_t start = at_;
    // At least one character is taken, since whitespace, braces and '#' are ruled out by now, so
    // t.text[0] below exists. Stopping at a brace lets 5} read as a number and a close.
    while (at_ < text_.size() && !std::isspace(uint8_t(text_[at_])) && text_[at_] != '{' && text_[at_] != '}' &&
           text_[at_] != '#')
      ++at_;
    t.text = text_.substr(start, at_ - start);
    if (std::isdigit(uint8_t(t.text[0])) || t.text[0] == '-') {
      errno = 0;
      char* end = nullptr;
      t.number = std::strtoll(t.text.c_str(), &end, 0);
      // *end catches leftovers such as 12ab or a lone minus sign, errno a number beyond 64 bits.
      if (errno || *end) throw Failure{line_, "not a number: " + t.text};
      t.kind = Token::kNumber;
    } else {
      t.kind = Token::kWord;
    }
    return t;
  }

 private:
  void SkipSpace() {
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == '\n') ++line_;
      // The newline is left in place, so the next round counts the line.
      if (c == '#') {
        while (at_ < text_.size() && text_[at_] != '\n') ++at_;
      } else if (std::isspace(uint8_t(c))) {
        ++at_;
      } else {
        break;
      }
    }
  }

  Token Quoted(Token t) {
    t.kind = Token::kString;
    for (++at_; at_ < text_.size() && text_[at_] != '"'; ++at_) {
      char c = text_[at_];
      if (c == '\n') throw Failure{line_, "a string ends at the end of its line"};
      if (c == '\\') {
        // Stepping past the backslash here keeps an escaped quote from ending the string in the
        // loop's test.
        if (++at_ >= text_.size()) break;
        c = text_[at_];
        if (c == 'x') {
          if (at_ + 2 >= text_.size() || !std::isxdigit(uint8_t(text_[at_ + 1])) ||
              !std::isxdigit(uint8_t(text_[at_ + 2])))
            throw Failure{line_, "\\x takes two hexadecimal digits"};
          c = char(std::strtol(text_.substr(at_ + 1, 2).c_str(), nullptr, 16));
          // Leaves at_ on the second digit; the loop's own step moves past it, so \x41 adds the
          // single character A.
          at_ += 2;
        } else if (c != '\\' && c != '"') {
          throw Failure{line_, std::string("unknown escape \\") + c};
        }
      }
      t.text += c;
    }
    if (at_ >= text_.size()) throw Failure{t.line, "unterminated string"};
    ++at_;
    return t;
  }

  std::string text_;
  size_t at_ = 0;
  int line_ = 1;
};

struct Resource {
  uint32_t type;
  int32_t id;
  std::vector<char> data;
};

// Writes exactly sizeof(T) bytes, so the type the caller casts to fixes the width in the file:
// uint16_t(5) adds two bytes. memcpy serves because the offset need not be aligned for T.
template <class T>
void Append(std::vector<char>* out, T value) {
  const size_t at = out->size();
  out->resize(at + sizeof value);
  std::memcpy(out->data() + at, &value, sizeof value);
}

// Four-character codes count as numbers too, so int32 'abcd' and ostype 5 both pass if the value
// lies from lo to hi inclusive.
int64_t Number(Lexer& lex, int64_t lo, int64_t hi, const char* what) {
  Token t = lex.Next();
  if (t.kind != Token::kNumber && t.kind != Token::kCode) throw Failure{t.line, std::string(what) + " takes a number"};
  if (t.number < lo || t.number > hi) throw Failure{t.line, std::string("out of range for ") + what + ": " + t.text};
  return t.number;
}

// Appends the resources of one description to out.
void Compile(const std::string& text, std::vector<Resource>& out) {
  Lexer lex(text);
  for (Token t = lex.Next(); t.kind != Token::kEnd; t = lex.Next()) {
    if (t.kind != Token::kWord || t.text != "resource") throw Failure{t.line, "expected 'resource'"};
    Token type = lex.Next();
    if (type.kind != Token::kCode) throw Failure{type.line, "a resource type is a four-character code"};
    Resource r{uint32_t(type.number), int32_t(Number(lex, INT16_MIN, INT16_MAX, "a resource id")), {}};
    // out also holds the resources of earlier descriptions, so a type and id must be unique across
    // all inputs.
    for (const Resource& other : out)
      if (other.type == r.type && other.id == r.id) throw Failure{type.line, "resource defined twice"};
    if (lex.Next().kind != Token::kOpen) throw Failure{type.line, "expected '{'"};
    for (Token f = lex.Next(); f.kind != Token::kClose; f = lex.Next()) {
      if (f.kind == Token::kEnd) throw Failure{f.line, "missing '}'"};
      if (f.kind != Token::kWord) throw Failure{f.line, "expected a field kind"};
      if (f.text == "int8") {
        // The bounds span signed and unsigned readings, so -1 and 255 both pass and both store the
        // byte 0xFF.
        Append(&r.data, uint8_t(Number(lex, INT8_MIN, UINT8_MAX, "int8")));
      } else if (f.text == "int16") {
        Append(&r.data, uint16_t(Number(lex, INT16_MIN, UINT16_MAX, "int16")));
      } else if (f.text == "int32" || f.text == "ostype") {
        Append(&r.data, uint32_t(Number(lex, INT32_MIN, UINT32_MAX, f.text.c_str())));
      } else if (f.text == "zeros") {
        r.data.resize(r.data.size() + size_t(Number(lex, 0, 1 << 20, "zeros")));
      } else if (f.text == "pstring" || f.text == "cstring") {
        Token s = lex.Next();
        if (s.kind != Token::kString) throw Failure{s.line, f.text + " takes a string"};
        if (f.text == "pstring") {
          // The length byte cannot hold more than 255; "abc" is stored as 03 61 62 63.
          if (s.text.size() > 255) throw Failure{s.line, "a pstring holds at most 255 characters"};
          Append(&r.data, uint8_t(s.text.size()));
        }
        r.data.insert(r.data.end(), s.text.begin(), s.text.end());
        if (f.text == "cstring") r.data.push_back('\0');
      } else {
        throw Failure{f.line, "unknown field kind " + f.text};
      }
    }
    out.push_back(std::move(r));
  }
}

std::vector<char> Serialise(const std::vector<Resource>& resources) {
  using namespace resfile;
  std::vector<char> out(kMagic, kMagic + 4);
  Append(&out, kVersion);
  Append(&out, kByteOrderMark);
  Append(&out, uint32_t(resources.size()));
  for (const Resource& r : resources) {
    Append(&out, r.type);
    Append(&out, r.id);
    // The length recorded is that of the data alone, so a reader has to work out the padding
    // itself. The cast fixes the field at 32 bits, as size_t is wider on 64-bit machines.
    Append(&out, uint32_t(r.data.size()));
    out.insert(out.end(), r.data.begin(), r.data.end());
    out.resize(out.size() + (Padded(uint32_t(r.data.size())) - r.data.size()));
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s description.r [more.r ...] output.rsrc\n", argv[0]);
    return 2;
  }
  std::vector<Resource> resources;
  // Every description is compiled before the output is touched, so an error in the last one leaves
  // an existing output as it was.
  for (int i = 1; i < argc - 1; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[i]);
      return 1;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    try {
      Compile(text, resources);
    } catch (const Failure& f) {
      std::fprintf(stderr, "%s:%d: %s\n", argv[i], f.line, f.message.c_str());
      return 1;
    }
  }
  const std::vector<char> bytes = Serialise(resources);
  const char* output = argv[argc - 1];
  const std::string temporary = std::string(output) + ".part";
  std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  // close flushes the buffered bytes, so a full disk may show in the stream's state only after it.
  // The rename is tried only when the whole write succeeded, so a partial file does not replace
  // the output.
  out.close();
  if (!out || std::rename(temporary.c_str(), output) != 0) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], output);
    std::remove(temporary.c_str());
    return 1;
  }
  return 0;
}
