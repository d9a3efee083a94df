// Fallback bodies of the component's streaming hooks.
//
// The real bodies live with the filers (ComponentStreaming.cpp). These weak definitions let the
// component model link and be tested on its own while that file is absent; a strong definition
// replaces them at link time.
#include "Platform/Components.h"

[[gnu::weak]] void TComponent::ReadState(TReader*) {}
[[gnu::weak]] void TComponent::WriteState(TWriter*) {}
[[gnu::weak]] void TComponent::DefineProperties(TFiler*) {}
