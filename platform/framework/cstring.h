// CString and CStringArray: 8-bit texts as the program's framework offers them.
#pragma once

#include <cstdarg>
#include <string>
#include <vector>

#include "win32/types.h"

class CString {
 public:
  CString() = default;
  CString(const char* text);  // null gives the empty text
  CString(const char* text, int length);
  CString(const std::string& text);

  CString& operator=(const char* text);  // null gives the empty text

  int GetLength() const { return static_cast<int>(m_text.size()); }
  bool IsEmpty() const { return m_text.empty(); }
  void Empty() { m_text.clear(); }
  char GetAt(int index) const { return m_text.at(static_cast<std::size_t>(index)); }
  char operator[](int index) const { return GetAt(index); }

  operator const char*() const { return m_text.c_str(); }
  const char* GetString() const { return m_text.c_str(); }
  const std::string& str() const { return m_text; }

  // printf-style; "%s" takes a const char* (pass a CString through GetString()).
  void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void FormatV(const char* format, va_list args);

  // The string resource `id` of the program's string table; a missing one
  // empties the text and gives FALSE.
  BOOL LoadString(UINT id);

  int Compare(const char* other) const;
  int CompareNoCase(const char* other) const;
  int Find(char ch, int start = 0) const;
  int Find(const char* sub, int start = 0) const;
  CString Left(int count) const;
  CString Mid(int first, int count = -1) const;
  void MakeUpper();
  void MakeLower();

  CString& operator+=(const CString& other);
  CString& operator+=(const char* other);
  CString& operator+=(char ch);

  friend CString operator+(const CString& a, const CString& b);
  friend CString operator+(const CString& a, const char* b);
  friend CString operator+(const char* a, const CString& b);
  friend bool operator==(const CString& a, const CString& b) { return a.m_text == b.m_text; }
  friend bool operator==(const CString& a, const char* b) { return a.Compare(b) == 0; }
  friend bool operator==(const char* a, const CString& b) { return b.Compare(a) == 0; }
  friend bool operator!=(const CString& a, const CString& b) { return !(a == b); }
  friend bool operator!=(const CString& a, const char* b) { return !(a == b); }
  friend bool operator!=(const char* a, const CString& b) { return !(b == a); }
  friend bool operator<(const CString& a, const CString& b) { return a.m_text < b.m_text; }

 private:
  std::string m_text;
};

class CStringArray {
 public:
  int GetSize() const { return static_cast<int>(m_items.size()); }
  int GetCount() const { return GetSize(); }
  bool IsEmpty() const { return m_items.empty(); }
  int Add(const CString& item);  // returns the new item's index
  const CString& GetAt(int index) const { return m_items.at(static_cast<std::size_t>(index)); }
  void SetAt(int index, const CString& item) { m_items.at(static_cast<std::size_t>(index)) = item; }
  const CString& operator[](int index) const { return GetAt(index); }
  void RemoveAll() { m_items.clear(); }

 private:
  std::vector<CString> m_items;
};
