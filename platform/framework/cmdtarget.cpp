/*
 * Answers class questions and finds command handlers by walking linked chains from derived to
 * base: class records through m_pBaseClass, message maps through pBaseMap.
 */
#include "framework/cmdtarget.h"

const CRuntimeClass CObject::classCObject = {"CObject", sizeof(CObject), 0xFFFF, nullptr,
                                             nullptr};

const CRuntimeClass* CObject::GetRuntimeClass() const { return RUNTIME_CLASS(CObject); }

BOOL CObject::IsKindOf(const CRuntimeClass* runtimeClass) const {
  return GetRuntimeClass()->IsDerivedFrom(runtimeClass);
}

BOOL CRuntimeClass::IsDerivedFrom(const CRuntimeClass* base) const {
  // The walk starts at this record, so a class counts as derived from itself; records match by
  // address, not name.
  for (const CRuntimeClass* cls = this; cls; cls = cls->m_pBaseClass)
    if (cls == base) return TRUE;
  return FALSE;
}

IMPLEMENT_DYNAMIC(CCmdTarget, CObject)

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const {
  static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, nullptr}};
  static const AFX_MSGMAP map = {nullptr, entries};
  return &map;
}

const AFX_MSGMAP_ENTRY* CCmdTarget::FindMessageEntry(const AFX_MSGMAP* map, UINT message, UINT id) {
  // Derived maps come first, so their row wins over a base's for the same message. The id matters
  // only for WM_COMMAND; a WM_TIMER row matches whatever id is passed.
  for (; map; map = map->pBaseMap)
    for (const AFX_MSGMAP_ENTRY* entry = map->lpEntries; entry->nMessage != 0; ++entry)
      if (entry->nMessage == message && (message != WM_COMMAND || entry->nID == id)) return entry;
  return nullptr;
}

BOOL CCmdTarget::OnCmdMsg(UINT nID) {
  const AFX_MSGMAP_ENTRY* entry = FindMessageEntry(GetMessageMap(), WM_COMMAND, nID);
  if (!entry) return FALSE;
  entry->pfn(this, 0, 0);
  return TRUE;
}

BOOL CCmdTarget::HasCommandHandler(UINT nID) const {
  return FindMessageEntry(GetMessageMap(), WM_COMMAND, nID) ? TRUE : FALSE;
}
