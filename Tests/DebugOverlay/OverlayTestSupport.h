#pragma once
// The overlay without a device: the UI context, the windows and the
// built-ins it needs, with a fake clipboard; frames are built headless.
#include "Files/Base/ObjectModel.h"
#include "Files/Base/ScriptError.h"
#include "Files/Code/Function.h"
#include "Files/DebugOverlay/DebugOverlay.h"
#include "Files/DebugOverlay/OverlayInternal.h"
#include "Host/Dialogs.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace OverlayTest
{
class FakeClipboard : public HostDialogProvider
{
  public:
    int ShowMessageBox(const HostMessageBox&) override { return HOST_DIALOG_FAILED; }
    void SetClipboardText(const char* t) override { text = t ? t : ""; }
    bool HasClipboardText() override { return !text.empty(); }
    std::string GetClipboardText() override { return text; }
    int ShowTextDialog(HostTextDialog&) override { return HOST_DIALOG_FAILED; }
    bool OpenModeless(const HostTextDialog&, HostDialogAnswerFn, void*) override { return false; }
    bool ChooseFile(const HostFileDialog&, std::string*) override { return false; }
    std::string text;
};

// Registers the overlay's built-ins and the script families the console uses.
void RegisterBuiltins();

class Fixture : public testing::Test
{
  protected:
    void SetUp() override;
    void TearDown() override;
    // One drawn frame: begin, optional markers, end.
    void Frame();
    // Calls a built-in by name; a raised error's text lands in *error.
    RValue Call(const char* name, std::vector<RValue> args, std::string* error = nullptr);
    std::string Raised(const char* name, std::vector<RValue> args);
    static RValue Str(const char* text);
    RValue NewStruct();

    FakeClipboard clipboard;
    std::vector<KXObjectBase*> rooted;
};
} // namespace OverlayTest
