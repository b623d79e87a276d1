// Steps that record what the dialog asks for; the test plays the workers' part.
#pragma once

#include <string>
#include <vector>

#include "updater/updater_dialog.h"

namespace updater::test {

// Stands in for the real steps without network or files: each call that starts work appends a
// label to calls, and each query returns the field the test set.
struct FakeSteps : UpdaterSteps {
    UpdaterDialog* dialog = nullptr;
    int remote = 0;
    std::size_t entries = 0;
    bool archivesEmpty = true;
    bool replaceOk = true;
    // FetchPatchList sends UM_PATCH_LIST_RESULT at once through the attached dialog, so Attach
    // must come first; -1 sends nothing and leaves the answer to the test.
    int fetchResult = -1;  // sent from FetchPatchList when 0 or 1
    std::vector<std::string> calls;

    void Attach(UpdaterDialog& d) override { dialog = &d; }
    void FetchPatchList(bool fromRedirect) override {
        calls.push_back(fromRedirect ? "fetch redirect" : "fetch");
        if (fetchResult >= 0) dialog->Send(UM_PATCH_LIST_RESULT, static_cast<std::uintptr_t>(fetchResult));
    }
    void DownloadEntry(std::size_t i, bool retry) override {
        // Labels read, for example, "download 2 retry".
        calls.push_back("download " + std::to_string(i) + (retry ? " retry" : ""));
    }
    void StartExtraction() override { calls.push_back("extract"); }
    bool ReplaceFiles() override {
        calls.push_back("replace");
        return replaceOk;
    }
    std::size_t EntryCount() override { return entries; }
    bool ArchiveListEmpty() override { return archivesEmpty; }
    int RemoteVersion() override { return remote; }
    void DeleteTemporaryFiles() override { calls.push_back("delete temporaries"); }
    void Stop() override { calls.push_back("stop"); }
};

}  // namespace updater::test
