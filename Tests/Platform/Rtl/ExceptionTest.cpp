// Exceptions: fixed messages, OS errors and captured exceptions crossing threads.
#include "Platform/Rtl/LastError.h"
#include "Platform/SysUtils.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

using namespace qx;

namespace {

TEST(Exceptions, FixedMessagesAndClasses) {
  struct TRow {
    std::exception_ptr Raised;
    const char* ClassName;
    const char* Message;
  };
  // Runs the callable and keeps whatever it throws, of any type, as an exception_ptr. The result
  // is null if nothing was thrown.
  auto capture = [](auto raise) {
    try {
      raise();
    } catch (...) {
      return std::current_exception();
    }
    return std::exception_ptr();
  };
  // The checks after the loop pick rows by index: 0 must stay the EAbort row and 6 the
  // std::runtime_error row. Add new rows at the end.
  const TRow rows[] = {
      {capture([] { Abort(); }), "EAbort", "Operation aborted"},
      {capture([] { AbstractError(); }), "EAbstractError", "Abstract Error"},
      {capture([] { throw EInvalidCast(); }), "EInvalidCast", "Invalid class typecast"},
      {capture([] { throw EIntfCastError(); }), "EIntfCastError", "Interface not supported"},
      {capture([] { throw EZeroDivide(); }), "EZeroDivide", "Floating point division by zero"},
      {capture([] { throw EOverflow(); }), "EOverflow", "Floating point overflow"},
      {capture([] { throw std::runtime_error("plain"); }), "std::runtime_error", "plain"},
      {capture([] { throw 7; }), "int", ""},
  };
  for (const TRow& r : rows) {
    EXPECT_EQ(ExceptionClassName(r.Raised), r.ClassName);
    EXPECT_EQ(ExceptionMessage(r.Raised), r.Message) << r.ClassName;
  }
  // A foreign exception still has a class name and a message, but there is no Exception object to
  // hand out, so the result is null, as it is for an empty pointer.
  EXPECT_EQ(ExceptionObject(rows[6].Raised), nullptr);
  EXPECT_EQ(ExceptionObject(std::exception_ptr()), nullptr);
  EXPECT_TRUE(Is<EAbort>(ExceptionObject(rows[0].Raised)));
}

TEST(Exceptions, OSErrorTexts) {
  struct TRow {
    std::uint32_t Code;
    const char* Message;
  };
  // Code 0 has a text of its own, without a number. Codes without a known text leave nothing after
  // the line break. The number is printed as signed 32-bit: 0x80004005 is 2147500037, less
  // 4294967296 gives -2147467259, while ErrorCode keeps the unsigned value.
  const TRow rows[] = {
      {6, "System Error.  Code: 6.\nThe handle is invalid"},
      {87, "System Error.  Code: 87.\nThe parameter is incorrect"},
      {0, "A call to an OS function failed"},
      {99999, "System Error.  Code: 99999.\n"},
      {0x80004005u, "System Error.  Code: -2147467259.\n"},
  };
  for (const TRow& r : rows) {
    try {
      RaiseLastOSError(r.Code);
      FAIL() << "no exception";
    } catch (const EOSError& e) {
      EXPECT_EQ(e.Message(), r.Message);
      EXPECT_EQ(e.ErrorCode, r.Code);
    }
  }
  EXPECT_EQ(SysErrorMessage(5), "Access is denied");
  EXPECT_EQ(SysErrorMessage(123456), "");
}

TEST(Exceptions, RaiseLastOSErrorReadsThisThreadsSlot) {
  qx::internal::ThreadLastError() = 5;
  // The new thread starts with 0 although this one has just stored 5, so the slot is per thread.
  std::thread([] { EXPECT_EQ(qx::internal::ThreadLastError(), 0u); }).join();
  try {
    // Without an argument the code is taken from the calling thread's slot.
    RaiseLastOSError();
    FAIL() << "no exception";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode, 5u);
    EXPECT_EQ(e.Message(), "System Error.  Code: 5.\nAccess is denied");
  }
  // Later tests may run on this same thread, so the slot is put back to 0.
  qx::internal::ThreadLastError() = 0;
}

// Raised on a worker, reported on this thread: class, message and the object's own fields stay.
TEST(Exceptions, CaptureCrossesThreads) {
  std::exception_ptr captured;
  // The temporary thread is joined in the same statement, so captured is fully written before this
  // thread reads it and needs no lock.
  std::thread([&] {
    try {
      throw EOSError("worker failed", 31);
    } catch (...) {
      captured = AcquireExceptionObject();
    }
  }).join();
  ASSERT_TRUE(captured);
  EXPECT_EQ(ExceptionClassName(captured), "EOSError");
  EXPECT_EQ(ExceptionMessage(captured), "worker failed");
  try {
    std::rethrow_exception(captured);
  } catch (const Exception& e) {
    EXPECT_TRUE(Is<EOSError>(&e));
    EXPECT_EQ(As<EOSError>(&e)->ErrorCode, 31u);
    // The same address is expected because rethrowing here hands out the captured object itself
    // and not a copy.
    EXPECT_EQ(ExceptionObject(captured), &e);
  }
}

TEST(Exceptions, FormattedMessage) {
  const std::string name = "pool";
  EXPECT_EQ(EListError("List index out of bounds (%d) in %s", {7, name}).Message(),
            "List index out of bounds (7) in pool");
  // The message is formatted inside the constructor, so a bad argument makes EConvertError leave
  // it and the Exception is never built.
  EXPECT_THROW(Exception("%d", {"not a number"}), EConvertError);
}

TEST(Exceptions, MessageCanBeChangedAndCopied) {
  EConvertError e(std::string("first"));
  e.SetMessage("second");
  // The copy takes the changed message, not the one given at construction, and keeps its class.
  EConvertError copy = e;
  EXPECT_STREQ(copy.what(), "second");
  EXPECT_EQ(copy.ClassType(), EConvertError::StaticClass());
}

}  // namespace
