// Exceptions of the run-time library: fixed messages, OS errors, and reading captured exceptions.
#include "Platform/SysUtils.h"

#include "Platform/Format.h"
#include "Platform/Rtl/ErrorTexts.h"
#include "Platform/Rtl/LastError.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>


namespace qx {

// Gives the library's exceptions their fixed texts, turns operating system error codes into
// EOSError, and reads the object, type name and message back out of a std::exception_ptr. The
// three readers work alike: they rethrow the captured exception and let the first matching handler
// answer, with Exception tried before std::exception and the catch-all last. For an empty pointer
// they return null or an empty string.
Exception::Exception(const std::string& format, std::initializer_list<TVarRec> args)
    : FMessage(Format(format, args)) {}

EAbort::EAbort() : Exception(std::string("Operation aborted")) {}
EInvalidCast::EInvalidCast() : Exception(std::string("Invalid class typecast")) {}
EIntfCastError::EIntfCastError() : Exception(std::string("Interface not supported")) {}
EAbstractError::EAbstractError() : Exception(std::string("Abstract Error")) {}
EDivByZero::EDivByZero() : EIntError(std::string("Division by zero")) {}
EIntOverflow::EIntOverflow() : EIntError(std::string("Integer overflow")) {}
EZeroDivide::EZeroDivide() : EMathError(std::string("Floating point division by zero")) {}
EOverflow::EOverflow() : EMathError(std::string("Floating point overflow")) {}
EInvalidOp::EInvalidOp() : EMathError(std::string("Invalid floating point operation")) {}

void Abort() { throw EAbort(); }
void AbstractError() { throw EAbstractError(); }

std::string SysErrorMessage(std::uint32_t code) {
  const char* text = qx::internal::SystemErrorText(code);
  if (!text) return {};
  std::string s(text);
  // Strips line ends, blanks and full stops from the end, so "Access denied.\r\n" becomes "Access
  // denied". The cast keeps bytes above 127, as in UTF-8 text, from counting as negative and being
  // stripped as well.
  while (!s.empty() && (static_cast<unsigned char>(s.back()) <= ' ' || s.back() == '.'))
    s.pop_back();
  return s;
}

void RaiseLastOSError() { RaiseLastOSError(qx::internal::ThreadLastError()); }

// The code prints as a signed 32-bit number, as the original's Integer parameter does.
void RaiseLastOSError(std::uint32_t code) {
  if (code == 0) throw EOSError("A call to an OS function failed", 0);
  // For a code without a text SysErrorMessage returns an empty string, and the message then ends
  // right after the line break.
  throw EOSError("System Error.  Code: " + std::to_string(static_cast<std::int32_t>(code)) +
                     ".\n" + SysErrorMessage(code),
                 code);
}

namespace {
std::string Demangle(const char* name) {
  int status = 0;
  // __cxa_demangle allocates its result with malloc, so the owner must release it with std::free
  // and not delete. On failure the raw name is returned instead.
  std::unique_ptr<char, void (*)(void*)> d(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                           std::free);
  return status == 0 && d ? std::string(d.get()) : std::string(name);
}
}  // namespace

// rethrow_exception throws the captured object itself (not a copy), so the address stays valid
// while `e` holds it.
const Exception* ExceptionObject(const std::exception_ptr& e) noexcept {
  if (!e) return nullptr;
  try {
    std::rethrow_exception(e);
  } catch (const Exception& x) {
    return &x;
  } catch (...) {
    return nullptr;
  }
}

std::string ExceptionClassName(const std::exception_ptr& e) {
  // Rethrowing a null exception_ptr is undefined, so it has to be ruled out first.
  if (!e) return {};
  try {
    std::rethrow_exception(e);
  } catch (const Exception& x) {
    return x.ClassName();
  } catch (const std::exception& x) {
    return Demangle(typeid(x).name());
  } catch (...) {
    // The handler has no object to ask for its type, so the C++ ABI is asked for the one being
    // handled; after throw 42 this yields "int".
    const std::type_info* t = abi::__cxa_current_exception_type();
    return t ? Demangle(t->name()) : std::string();
  }
}

std::string ExceptionMessage(const std::exception_ptr& e) {
  if (!e) return {};
  try {
    std::rethrow_exception(e);
  } catch (const Exception& x) {
    return x.Message();
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return {};
  }
}

}  // namespace qx
