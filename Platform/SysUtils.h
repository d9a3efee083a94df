// Exceptions of the run-time library.
//
// Exceptions are thrown by value and caught by reference; every one derives from Exception, a
// TObject with a Message (and a std::exception, so code that only knows the standard library can
// still catch and print it). To report an exception on another thread, capture it with
// std::current_exception() and rethrow it there: its class and message travel intact.
#pragma once

#include "Platform/System.h"
#include "Platform/VarRec.h"

#include <exception>
#include <initializer_list>
#include <string>

namespace qx {

// Declares an exception class that adds nothing but its class identity.
#define QX_EXCEPTION(Cls, Parent)                                           \
  class Cls : public Parent {                                               \
    QX_CLASS(Cls, Parent)                                                   \
   public:                                                                  \
    using Parent::Parent;                                                   \
  };

class Exception : public TObject, public std::exception {
  QX_CLASS(Exception, TObject)
 public:
  explicit Exception(std::string message) : FMessage(std::move(message)) {}
  // Message = Format(format, args); a bad format raises EConvertError instead.
  Exception(const std::string& format, std::initializer_list<TVarRec> args);
  Exception(const Exception& o) : TObject(), std::exception(), FMessage(o.FMessage) {}
  Exception& operator=(const Exception& o) {
    FMessage = o.FMessage;
    return *this;
  }

  const std::string& Message() const noexcept { return FMessage; }
  void SetMessage(std::string m) { FMessage = std::move(m); }
  const char* what() const noexcept override { return FMessage.c_str(); }

 private:
  std::string FMessage;
};

// Raised by Abort; default handlers stay silent for it. Message "Operation aborted".
class EAbort : public Exception {
  QX_CLASS(EAbort, Exception)
 public:
  using Exception::Exception;
  EAbort();
};
[[noreturn]] void Abort();

QX_EXCEPTION(EConvertError, Exception)
QX_EXCEPTION(EListError, Exception)
QX_EXCEPTION(ERangeError, Exception)
QX_EXCEPTION(EOutOfMemory, Exception)
QX_EXCEPTION(EArgumentException, Exception)

// Integer and floating-point faults; each default constructor gives the original's message.
QX_EXCEPTION(EIntError, Exception)
class EDivByZero : public EIntError {
  QX_CLASS(EDivByZero, EIntError)
 public:
  using EIntError::EIntError;
  EDivByZero();  // "Division by zero"
};
class EIntOverflow : public EIntError {
  QX_CLASS(EIntOverflow, EIntError)
 public:
  using EIntError::EIntError;
  EIntOverflow();  // "Integer overflow"
};
QX_EXCEPTION(EMathError, Exception)
class EZeroDivide : public EMathError {
  QX_CLASS(EZeroDivide, EMathError)
 public:
  using EMathError::EMathError;
  EZeroDivide();  // "Floating point division by zero"
};
class EOverflow : public EMathError {
  QX_CLASS(EOverflow, EMathError)
 public:
  using EMathError::EMathError;
  EOverflow();  // "Floating point overflow"
};
class EInvalidOp : public EMathError {
  QX_CLASS(EInvalidOp, EMathError)
 public:
  using EMathError::EMathError;
  EInvalidOp();  // "Invalid floating point operation"
};

// "Invalid class typecast": an `As<T>` of an object of another class.
class EInvalidCast : public Exception {
  QX_CLASS(EInvalidCast, Exception)
 public:
  using Exception::Exception;
  EInvalidCast();
};

// "Interface not supported": an InterfaceCast of an object lacking the interface.
class EIntfCastError : public Exception {
  QX_CLASS(EIntfCastError, Exception)
 public:
  using Exception::Exception;
  EIntfCastError();
};

// "Abstract Error": a call of an operation that a class leaves abstract.
class EAbstractError : public Exception {
  QX_CLASS(EAbstractError, Exception)
 public:
  using Exception::Exception;
  EAbstractError();
};
[[noreturn]] void AbstractError();

// A failed call of the OS layer, with its error code.
class EOSError : public Exception {
  QX_CLASS(EOSError, Exception)
 public:
  using Exception::Exception;
  EOSError(std::string message, std::uint32_t code) : Exception(std::move(message)), ErrorCode(code) {}
  std::uint32_t ErrorCode = 0;
};

// Raises EOSError for the calling thread's last OS error (GetLastError), or for `code`:
// "System Error.  Code: <code>.\n<text of the code>"; for code 0 "A call to an OS function failed".
[[noreturn]] void RaiseLastOSError();
[[noreturn]] void RaiseLastOSError(std::uint32_t code);
// The OS text for an error code, without its final period (as in the message above).
std::string SysErrorMessage(std::uint32_t code);

// The calling thread's exception in flight, captured so it can be reported elsewhere
// (AcquireExceptionObject); null outside a handler.
inline std::exception_ptr AcquireExceptionObject() noexcept { return std::current_exception(); }

// The Exception inside a captured exception, or nullptr if it is not one of ours.
const Exception* ExceptionObject(const std::exception_ptr& e) noexcept;
// Class name and message of any captured exception (a std::exception reports its typeid name).
std::string ExceptionClassName(const std::exception_ptr& e);
std::string ExceptionMessage(const std::exception_ptr& e);

// The platform family the run-time library reports. Always the NT family here: its critical
// sections offer TryEnterCriticalSection, which code may choose to rely on.
constexpr int VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr int VER_PLATFORM_WIN32_NT = 2;
inline constinit int Win32Platform = VER_PLATFORM_WIN32_NT;

}  // namespace qx
