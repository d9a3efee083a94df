/*
 * Turns arbitrary bytes into round-trip checks of the form streams. Each target first reads the
 * input and returns quietly if it is refused with the expected exception. Once input is accepted,
 * its own output must convert or load again, and a failure there becomes std::logic_error.
 * ReadComponents also uses the shared live count of the test classes, which must be back at zero
 * after each input.
 */
#include "Tests/fuzz/FuzzTargets.h"

#include "Platform/Streaming.h"
#include "Tests/Platform/Streaming/StreamingTestClasses.h"

#include <stdexcept>
#include <string>

using namespace qx;

namespace qx::fuzz {
namespace {

std::string Convert(const std::string& in, bool toText) {
  TStringStream i(in), o;
  if (toText) ObjectBinaryToText(i, o);
  else ObjectTextToBinary(i, o);
  return o.DataString();
}

void Check(bool ok, const char* what) {
  if (!ok) throw std::logic_error(what);
}

}  // namespace

void BinaryToText(const std::uint8_t* data, std::size_t size) {
  const std::string bin(reinterpret_cast<const char*>(data), size);
  std::string text;
  try {
    text = Convert(bin, true);
  } catch (const EReadError&) {
    return;
  }
  std::string again;
  try {
    // From here the input is the converter's own text, so even a parser error is a fault and not a
    // refusal.
    again = Convert(Convert(text, false), true);
  } catch (const Exception& e) {
    throw std::logic_error(std::string("written text does not convert back: ") + e.Message());
  }
  Check(again == text, "binary -> text -> binary -> text changed the text");
}

void TextToBinary(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string bin;
  try {
    bin = Convert(text, false);
  } catch (const EParserError&) {
    return;
  }
  std::string back;
  try {
    back = Convert(bin, true);
  } catch (const EReadError& e) {
    throw std::logic_error(std::string("parser output does not read: ") + e.Message());
  }
  try {
    // The comparison starts from the text made out of the binary, not from the input, whose layout
    // may differ from what the writer produces.
    Check(Convert(Convert(back, false), true) == back, "text form not stable");
  } catch (const EParserError& e) {
    throw std::logic_error(std::string("written text does not parse: ") + e.Message());
  }
}

void ReadComponents(const std::uint8_t* data, std::size_t size) {
  qx::test::RegisterTestClasses();
  const std::string in(reinterpret_cast<const char*>(data), size);
  TComponent* root = nullptr;
  try {
    TStringStream s(in);
    if (TestStreamFormat(s) == sofBinary) {
      TReader r(s);
      // Half of the inputs skip faulty properties, to reach the recovery path.
      if (size > 0 && (data[size - 1] & 1)) r.OnError = [](TReader&, const std::string&, bool& h) { h = true; };
      root = r.ReadRootComponent(nullptr);
    } else {
      root = ReadComponentFromStream(s, nullptr);
    }
  } catch (const Exception&) {
    // The reader has to free what it had built before it raised, since no root was returned to
    // free here.
    Check(qx::test::g_Live == 0, "a failed read left components behind");
    return;
  }
  try {
    TStringStream out;
    out.WriteComponent(root);
    out.SetPosition(0);
    TComponent* again = out.ReadComponent(nullptr);
    RemoveFixupReferences(again);
    again->Free();
  } catch (const Exception& e) {
    // The root is released before the error is raised, so it does not stay in the live count for
    // the next input.
    RemoveFixupReferences(root);
    root->Free();
    throw std::logic_error(std::string("a component read does not write and read again: ") + e.Message());
  }
  RemoveFixupReferences(root);
  root->Free();
  Check(qx::test::g_Live == 0, "components left behind");
}

}  // namespace qx::fuzz
