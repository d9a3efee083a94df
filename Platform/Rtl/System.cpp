// The object model: metaclasses, the ending protocol, reference-counted objects and GUID text.
#include "Platform/System.h"

#include "Platform/SysUtils.h"

#include <cstdio>


namespace qx {

bool TClass::InheritsFrom(TClassRef ancestor) const noexcept {
  for (TClassRef c = this; c; c = c->FParent)
    if (c == ancestor) return true;
  return false;
}

TObject* TClass::Create(TObject* arg) const {
  if (!FCreate) AbstractError();
  return FCreate(arg);
}

TClassRef TObject::StaticClass() noexcept {
  static const TClass FClass("TObject", nullptr, qx::internal::MakeFactory<TObject>());
  return &FClass;
}

// BeforeDestruction is the object's veto: when it raises, nothing is destroyed, so references
// that still point at the object (the reason for the veto) stay valid.
void TObject::Free() {
  BeforeDestruction();
  delete this;
}

void qx::internal::EndFailedConstruction(TObject* obj) noexcept {
  try {
    obj->BeforeDestruction();
  } catch (...) {
  }
  delete obj;
}

std::string TGUID::ToString() const {
  char buf[39];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(D1), static_cast<unsigned>(D2), static_cast<unsigned>(D3),
                D4[0], D4[1], D4[2], D4[3], D4[4], D4[5], D4[6], D4[7]);
  return buf;
}

HRESULT TInterfacedObject::QueryInterface(const TGUID& iid, void** obj) {
  if (!obj) return E_POINTER;
  if (iid == IInterface::IID) {
    *obj = static_cast<IInterface*>(this);
    _AddRef();
    return S_OK;
  }
  *obj = nullptr;
  return E_NOINTERFACE;
}

std::int32_t TInterfacedObject::_AddRef() {
  return FRefCount.fetch_add(1, std::memory_order_relaxed) + 1;
}

// acq_rel: every earlier use of the object by other threads happens before the ending.
std::int32_t TInterfacedObject::_Release() {
  // Dropping the only reference: no other thread holds one, so none can change the count now,
  // and the acquire load orders their earlier releases before the ending. This skips the locked
  // read-modify-write for the common short-lived object.
  if (FRefCount.load(std::memory_order_acquire) == 1) {
    FRefCount.store(0, std::memory_order_relaxed);
    Free();
    return 0;
  }
  std::int32_t n = FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (n == 0) Free();
  return n;
}

namespace internal {
void RaiseInvalidCast() { throw EInvalidCast(); }
void RaiseIntfCastError() { throw EIntfCastError(); }
}  // namespace internal

}  // namespace qx
