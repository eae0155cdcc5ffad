/*
 * Implements the string class over one std::string, turning null pointers into empty text and
 * out-of-range positions into clamped or "not found" results. Formatting goes through FormatV,
 * which measures first and then writes. Case handling touches ASCII letters only, so other bytes
 * pass unchanged whatever the locale.
 */
#include "framework/cstring.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "res/resources.h"

namespace {

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

int Sign(int v) { return (v > 0) - (v < 0); }

}  // namespace

CString::CString(const char* text) : m_text(text ? text : "") {}

CString::CString(const char* text, int length) {
  // Copies exactly `length` bytes without looking for a terminator, so the caller must supply that
  // many; embedded zero bytes are kept.
  if (text && length > 0) m_text.assign(text, static_cast<std::size_t>(length));
}

CString::CString(const std::string& text) : m_text(text) {}

CString& CString::operator=(const char* text) {
  // The text may lie inside this string; assign copes with that.
  if (text)
    m_text.assign(text);
  else
    m_text.clear();
  return *this;
}

void CString::Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatV(format, args);
  va_end(args);
}

void CString::FormatV(const char* format, va_list args) {
  if (!format) {
    m_text.clear();
    return;
  }
  // The arguments may come from this very string, so build the result aside.
  va_list measure;
  // The first vsnprintf uses up the list it is given, so measuring works on a copy and `args`
  // stays fresh for the writing pass.
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  // A negative length is a formatting error and ends as empty text, just like an empty result.
  if (length <= 0) {
    m_text.clear();
    return;
  }
  // One byte more for the terminator vsnprintf writes, cut off again below: "a%d" with 42 measures
  // 3, needs 4 and ends at 3.
  std::string result(static_cast<std::size_t>(length) + 1, '\0');
  std::vsnprintf(result.data(), result.size(), format, args);
  result.resize(static_cast<std::size_t>(length));
  m_text = std::move(result);
}

BOOL CString::LoadString(UINT id) {
  const char* text = res::FindString(id);
  *this = text;
  return text ? TRUE : FALSE;
}

int CString::Compare(const char* other) const {
  // strcmp promises only the sign of its result, so Sign narrows it to -1, 0 or 1.
  return Sign(std::strcmp(m_text.c_str(), other ? other : ""));
}

int CString::CompareNoCase(const char* other) const {
  const char* a = m_text.c_str();
  const char* b = other ? other : "";
  for (;; ++a, ++b) {
    // Compared as unsigned, so bytes above 0x7F sort after ASCII even where char is signed.
    const auto x = static_cast<unsigned char>(AsciiLower(*a));
    const auto y = static_cast<unsigned char>(AsciiLower(*b));
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
}

int CString::Find(char ch, int start) const {
  if (start < 0) start = 0;
  if (start >= GetLength()) return -1;
  const auto pos = m_text.find(ch, static_cast<std::size_t>(start));
  return pos == std::string::npos ? -1 : static_cast<int>(pos);
}

int CString::Find(const char* sub, int start) const {
  if (!sub) return -1;
  if (start < 0) start = 0;
  // Unlike the character search, a start equal to the length is allowed: an empty `sub` is found
  // there, so Find("", 3) on "abc" gives 3.
  if (start > GetLength()) return -1;
  const auto pos = m_text.find(sub, static_cast<std::size_t>(start));
  return pos == std::string::npos ? -1 : static_cast<int>(pos);
}

CString CString::Left(int count) const {
  count = std::clamp(count, 0, GetLength());
  return CString(m_text.substr(0, static_cast<std::size_t>(count)));
}

CString CString::Mid(int first, int count) const {
  first = std::clamp(first, 0, GetLength());
  const int rest = GetLength() - first;
  // A negative count means the rest of the text; a larger one is cut to it: Mid(3, 10) on "hello"
  // has rest 2 and gives "lo".
  count = (count < 0) ? rest : std::min(count, rest);
  return CString(m_text.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(count)));
}

void CString::MakeUpper() { std::transform(m_text.begin(), m_text.end(), m_text.begin(), AsciiUpper); }

void CString::MakeLower() { std::transform(m_text.begin(), m_text.end(), m_text.begin(), AsciiLower); }

CString& CString::operator+=(const CString& other) {
  m_text += other.m_text;
  return *this;
}

CString& CString::operator+=(const char* other) {
  if (other) m_text += other;
  return *this;
}

CString& CString::operator+=(char ch) {
  m_text += ch;
  return *this;
}

CString operator+(const CString& a, const CString& b) {
  CString result(a);
  result += b;
  return result;
}

CString operator+(const CString& a, const char* b) {
  CString result(a);
  result += b;
  return result;
}

CString operator+(const char* a, const CString& b) {
  CString result(a);
  result += b;
  return result;
}

int CStringArray::Add(const CString& item) {
  m_items.push_back(item);
  return GetSize() - 1;
}
