// COleDateTime, as far as the program uses it: building a date and time and
// formatting it with a strftime pattern.
#pragma once

#include "framework/cstring.h"

class COleDateTime {
 public:
  enum DateTimeStatus { valid = 0, invalid = 1 };

  COleDateTime() = default;
  COleDateTime(int year, int month, int day, int hour, int minute, int second);

  // The computer's current local date and time (from the clock seam).
  static COleDateTime GetCurrentTime();

  // 0 when the fields form a valid date and time (year 100-9999; 1899-12-30
  // is the base date), else 1 and the object becomes invalid.
  int SetDateTime(int year, int month, int day, int hour, int minute, int second);
  DateTimeStatus GetStatus() const { return m_status; }

  int GetYear() const { return m_year; }
  int GetMonth() const { return m_month; }
  int GetDay() const { return m_day; }
  int GetHour() const { return m_hour; }
  int GetMinute() const { return m_minute; }
  int GetSecond() const { return m_second; }

  // strftime conventions; an invalid object formats as the empty text.
  CString Format(const char* pattern) const;
  CString Format(UINT formatId) const;  // the pattern is string resource formatId

 private:
  DateTimeStatus m_status = valid;
  int m_year = 1899, m_month = 12, m_day = 30, m_hour = 0, m_minute = 0, m_second = 0;
};
