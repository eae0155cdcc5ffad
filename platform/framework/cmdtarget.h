// CObject with run-time class information; CCmdTarget, the base of the
// framework's objects that take commands; and message maps, the tables that
// bind messages and command numbers to handlers.
#pragma once

#include <type_traits>

#include "win32/messages.h"
#include "win32/types.h"

class CObject;
class CCmdTarget;

struct CRuntimeClass {
  LPCSTR m_lpszClassName;
  int m_nObjectSize;
  UINT m_wSchema;  // 0xFFFF: not serialised
  CObject* (*m_pfnCreateObject)();  // null: not created dynamically
  const CRuntimeClass* m_pBaseClass;

  BOOL IsDerivedFrom(const CRuntimeClass* base) const;
};

#define RUNTIME_CLASS(class_name) (&class_name::class##class_name)

#define DECLARE_DYNAMIC(class_name)                  \
 public:                                             \
  static const CRuntimeClass class##class_name;     \
  const CRuntimeClass* GetRuntimeClass() const override;

#define IMPLEMENT_DYNAMIC(class_name, base_class_name)                                   \
  const CRuntimeClass class_name::class##class_name = {                                  \
      #class_name, sizeof(class_name), 0xFFFF, nullptr, RUNTIME_CLASS(base_class_name)}; \
  const CRuntimeClass* class_name::GetRuntimeClass() const { return RUNTIME_CLASS(class_name); }

class CObject {
 public:
  static const CRuntimeClass classCObject;

  virtual ~CObject() = default;
  virtual const CRuntimeClass* GetRuntimeClass() const;
  BOOL IsKindOf(const CRuntimeClass* runtimeClass) const;

 protected:
  CObject() = default;
  CObject(const CObject&) = default;
  CObject& operator=(const CObject&) = default;
};

// One row of a message map: a message (and, for WM_COMMAND, the command number)
// and the handler that takes it, already bound to how the message's two
// parameters become the handler's arguments.
struct AFX_MSGMAP_ENTRY {
  UINT nMessage;  // 0 ends the table
  UINT nID;       // the command number for WM_COMMAND; 0 otherwise
  LRESULT (*pfn)(CCmdTarget* target, WPARAM wParam, LPARAM lParam);
};

struct AFX_MSGMAP {
  const AFX_MSGMAP* pBaseMap;  // searched after this one; null ends the chain
  const AFX_MSGMAP_ENTRY* lpEntries;
};

class CCmdTarget : public CObject {
  DECLARE_DYNAMIC(CCmdTarget)

 public:
  CCmdTarget() = default;

  // Runs the handler of command `nID` from this object's map (and its bases');
  // FALSE when none handles it.
  virtual BOOL OnCmdMsg(UINT nID);
  // Whether this object's map (or its bases') names a handler for command `nID`.
  BOOL HasCommandHandler(UINT nID) const;

  // The first row for the message (and command) in the map or its bases, or null.
  static const AFX_MSGMAP_ENTRY* FindMessageEntry(const AFX_MSGMAP* map, UINT message, UINT id);

 protected:
  virtual const AFX_MSGMAP* GetMessageMap() const;
};

namespace afx {

template <class F>
struct MemberTraits;
template <class C, class R, class... A>
struct MemberTraits<R (C::*)(A...)> {
  using Class = C;
  using Result = R;
  static constexpr std::size_t kArity = sizeof...(A);
};

// A handler called with what it takes of (wParam, lParam): nothing, the first
// parameter (a timer's identifier), or both (a system command and its position
// word, or a message's raw parameters). Its result, if any, becomes the message's.
template <auto F>
LRESULT Call(CCmdTarget* target, WPARAM wParam, LPARAM lParam) {
  using Traits = MemberTraits<decltype(F)>;
  auto* object = static_cast<typename Traits::Class*>(target);
  auto invoke = [&] {
    if constexpr (Traits::kArity == 0) {
      return (object->*F)();
    } else if constexpr (Traits::kArity == 1) {
      return (object->*F)(wParam);
    } else {
      return (object->*F)(static_cast<UINT>(wParam), lParam);
    }
  };
  using R = typename Traits::Result;
  if constexpr (std::is_void_v<R>) {
    invoke();
    return 0;
  } else if constexpr (std::is_pointer_v<R>) {
    return reinterpret_cast<LRESULT>(invoke());
  } else {
    return static_cast<LRESULT>(invoke());
  }
}

}  // namespace afx

#define DECLARE_MESSAGE_MAP() \
 protected:                   \
  const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)        \
  const AFX_MSGMAP* theClass::GetMessageMap() const { \
    using ThisClass = theClass;                       \
    using TheBaseClass = baseClass;                   \
    static const AFX_MSGMAP_ENTRY entries[] = {
#define END_MESSAGE_MAP()                                                          \
  {0, 0, nullptr}                                                                  \
  }                                                                                \
  ;                                                                                \
  static const AFX_MSGMAP map = {this->TheBaseClass::GetMessageMap(), entries}; \
  return &map;                                                                     \
  }

// Handlers are named as members of the class whose map it is.
#define ON_COMMAND(id, memberFxn) {WM_COMMAND, (id), &afx::Call<&ThisClass::memberFxn>},
// A control's notification other than a click: the command number is the
// control's with the notification code in its high word (a click's code is 0,
// so ON_COMMAND is ON_CONTROL of a click).
#define ON_CONTROL(code, id, memberFxn) \
  {WM_COMMAND, static_cast<UINT>(MAKEWPARAM((id), (code))), &afx::Call<&ThisClass::memberFxn>},
#define ON_CBN_DROPDOWN(id, memberFxn) ON_CONTROL(CBN_DROPDOWN, id, memberFxn)
#define ON_CBN_SELCHANGE(id, memberFxn) ON_CONTROL(CBN_SELCHANGE, id, memberFxn)
#define ON_MESSAGE(message, memberFxn) {(message), 0, &afx::Call<&ThisClass::memberFxn>},
#define ON_WM_SYSCOMMAND() {WM_SYSCOMMAND, 0, &afx::Call<&ThisClass::OnSysCommand>},
#define ON_WM_DESTROY() {WM_DESTROY, 0, &afx::Call<&ThisClass::OnDestroy>},
#define ON_WM_PAINT() {WM_PAINT, 0, &afx::Call<&ThisClass::OnPaint>},
#define ON_WM_QUERYDRAGICON() {WM_QUERYDRAGICON, 0, &afx::Call<&ThisClass::OnQueryDragIcon>},
#define ON_WM_TIMER() {WM_TIMER, 0, &afx::Call<&ThisClass::OnTimer>},
