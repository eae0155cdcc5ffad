// CObject with run-time class information, and CCmdTarget, the base of the
// framework's objects that take commands.
#pragma once

#include "win32/types.h"

class CObject;

// One static record stands for each class. The record's address is the class's identity, so
// IsDerivedFrom compares pointers and never names.
struct CRuntimeClass {
  LPCSTR m_lpszClassName;
  int m_nObjectSize;
  UINT m_wSchema;  // 0xFFFF: not serialised
  CObject* (*m_pfnCreateObject)();  // null: not created dynamically
  const CRuntimeClass* m_pBaseClass;

  // A class counts as derived from itself. A null `base` gives FALSE, since the walk ends before
  // null is compared.
  BOOL IsDerivedFrom(const CRuntimeClass* base) const;
};

#define RUNTIME_CLASS(class_name) (&class_name::class##class_name)

#define DECLARE_DYNAMIC(class_name)                  \
 public:                                             \
  static const CRuntimeClass class##class_name;     \
  const CRuntimeClass* GetRuntimeClass() const override;

// Put this in one source file per class, because it defines the static record. Name the direct
// base: a class left out of the chain would make IsKindOf answer FALSE for it.
#define IMPLEMENT_DYNAMIC(class_name, base_class_name)                                   \
  const CRuntimeClass class_name::class##class_name = {                                  \
      #class_name, sizeof(class_name), 0xFFFF, nullptr, RUNTIME_CLASS(base_class_name)}; \
  const CRuntimeClass* class_name::GetRuntimeClass() const { return RUNTIME_CLASS(class_name); }

class CObject {
 public:
  static const CRuntimeClass classCObject;

  virtual ~CObject() = default;
  // Virtual, so that IsKindOf starts from the object's actual class even when called through a
  // base pointer.
  virtual const CRuntimeClass* GetRuntimeClass() const;
  BOOL IsKindOf(const CRuntimeClass* runtimeClass) const;

 protected:
  CObject() = default;
  CObject(const CObject&) = default;
  CObject& operator=(const CObject&) = default;
};

class CCmdTarget : public CObject {
  DECLARE_DYNAMIC(CCmdTarget)

 public:
  CCmdTarget() = default;
};
