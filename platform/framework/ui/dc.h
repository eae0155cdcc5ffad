// Device contexts: CPaintDC paints a window while it repaints.
#pragma once

#include "win32/ui/paint.h"

class CWnd;

class CDC {
 public:
  HDC m_hDC = nullptr;
  HDC GetSafeHdc() const { return m_hDC; }
  BOOL DrawIcon(int x, int y, HICON icon) { return ::DrawIcon(m_hDC, x, y, icon); }
};

class CPaintDC : public CDC {
 public:
  explicit CPaintDC(CWnd* pWnd);
  ~CPaintDC();
  // A copy would call EndPaint a second time for one BeginPaint.
  CPaintDC(const CPaintDC&) = delete;
  CPaintDC& operator=(const CPaintDC&) = delete;

  PAINTSTRUCT m_ps{};

 private:
  // Kept separately, so EndPaint gets BeginPaint's handle even if the CWnd has dropped its own.
  HWND m_hWnd;
};
