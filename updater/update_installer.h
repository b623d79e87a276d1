// The updater's install step: every downloaded update archive extracted into the staging folder on
// its own thread, each file checked against its digest, then the extracted files and the verified
// plain downloads put in place together (updater/file_install.h).
//
// Threads: StartExtraction, ReplaceFiles and Stop on the dialog thread; ExtractArchives on the
// extraction thread, which reports through the dialog's log, progress and messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "updater/file_install.h"
#include "updater/patch_steps.h"

namespace updater {

// What the extraction reports to and asks of the dialog and the patch steps.
class ExtractionHost {
public:
    virtual ~ExtractionHost() = default;
    virtual void AppendLog(std::string_view text) = 0;
    virtual void ShowProgress(std::uint32_t done, std::uint32_t total) = 0;
    virtual bool Cancelled() = 0;
    virtual void AddToDeleteList(const std::string& staged) = 0;
};

enum class ExtractionResult { Complete, Failed, Cancelled };

// Extracts every archive in order into new staging files, logging each entry as
//   "NAME...\r\n", " extract...", "ok\r\n", " verify...", "ok\r\n"
// and removing each archive once all its files are verified. Entry names must be fit to install
// and, with the names of plain, each come once; every failure is logged before the result says so.
// *extracted receives the files in order.
ExtractionResult ExtractArchives(StagingFolder& staging, const std::vector<StagedFile>& archives,
                                 const std::vector<StagedFile>& plain, ExtractionHost& host,
                                 std::vector<StagedFile>* extracted);

class UpdateInstaller final : public PatchInstaller {
public:
    explicit UpdateInstaller(InstallFaultSeam seam = {}) : seam_(std::move(seam)) {}
    ~UpdateInstaller() override;

    void StartExtraction(PatchSteps& steps, UpdaterDialog& dialog) override;
    bool ReplaceFiles(PatchSteps& steps, UpdaterDialog& dialog) override;
    void Stop() override;

private:
    void ExtractArchive(PatchSteps& steps, UpdaterDialog& dialog);

    InstallFaultSeam seam_;
    std::thread thread_;
    // Written by the extraction thread before it reports; read after the report.
    std::vector<StagedFile> extracted_;
};

}  // namespace updater
