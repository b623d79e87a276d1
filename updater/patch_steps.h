// The updater's network step: the patch list fetched (signed when a public key is set), each
// entry downloaded into the staging folder and checked by size, MD5 and SHA-256; verified plain
// files join the install list and archives the archive list.
//
// Threads: FetchPatchList and DownloadEntry run on the dialog thread; the completions
// (ParsePatchList, OnFileDownloaded) and the digests on the HTTP worker, which reports through the
// dialog's messages. The lists are read on the dialog thread once a message says they are ready.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "updater/http_client.h"
#include "updater/patch_list.h"
#include "updater/staging_folder.h"
#include "updater/update_crypto.h"
#include "updater/updater_dialog.h"

namespace updater {

// The patch list's place on the update server.
inline constexpr char kPatchListPath[] = "/patch/qavrin/patch.txt";
// Redirects followed per fetch of the list or of one entry; the next one fails it.
inline constexpr int kMaxRedirects = 5;

// A verified download in the staging folder and the file it is for.
struct StagedFile {
    std::string staged;  // name inside the staging folder
    std::string dst;     // checked relative path in the program folder
};

class PatchSteps;

// Extracts the archives and puts the files in place. Without one, an update that needs either
// fails with a log line.
class PatchInstaller {
public:
    virtual ~PatchInstaller() = default;
    // Dialog thread; ends with UM_UPDATE_COMPLETE or UM_UPDATE_FAILED sent to the dialog.
    virtual void StartExtraction(PatchSteps& steps, UpdaterDialog& dialog) = 0;
    // Dialog thread; false when that failed (nothing changed).
    virtual bool ReplaceFiles(PatchSteps& steps, UpdaterDialog& dialog) = 0;
    // Joins any thread of its own.
    virtual void Stop() = 0;
};

struct PatchStepsConfig {
    std::filesystem::path folder;  // the program folder
    std::string listLocation;      // host[:port]/path of the patch list
    bool keyConfigured = false;    // the settings name a public key: the list must be signed
    std::string publicKeyPem;      // that key's text; empty when it could not be read
    HttpTimeouts timeouts;
    FreeSpaceProbe freeSpace;      // tests: the staging file system's free bytes
};

// The configuration the settings give: the list on settings.server, the key file
// settings.publicKey read beneath folder.
PatchStepsConfig ConfigFromSettings(const UpdaterSettings& settings, const std::filesystem::path& folder);

class PatchSteps final : public UpdaterSteps {
public:
    explicit PatchSteps(PatchStepsConfig config, std::unique_ptr<PatchInstaller> installer = nullptr);
    ~PatchSteps() override;

    void Attach(UpdaterDialog& dialog) override;
    void FetchPatchList(bool fromRedirect) override;
    void DownloadEntry(std::size_t index, bool redirectRetry) override { DownloadFile(index, redirectRetry); }
    void StartExtraction() override;
    bool ReplaceFiles() override;
    std::size_t EntryCount() override;
    bool ArchiveListEmpty() override;
    int RemoteVersion() override;
    void DeleteTemporaryFiles() override;
    void Stop() override;

    void DownloadFile(std::size_t index, bool redirectRetry);

    // For the installer (dialog thread, after the downloads). Verified plain entries and
    // archives, in list order.
    std::vector<StagedFile> InstallList() const;
    std::vector<StagedFile> ArchiveList() const;
    std::vector<PatchEntry> Entries() const;
    StagingFolder& Staging() { return staging_; }
    // A file of the installer's own for the delete list.
    void AddToDeleteList(const std::string& staged);

private:
    void ParsePatchList(const HTTPResponseData& response, const std::string& location);
    void OnSignature(const HTTPResponseData& response, const std::string& body);
    void AcceptPatchList(const std::string& body, bool signedList);
    void OnFileDownloaded(std::size_t index, const std::string& staged, const HTTPResponseData& response,
                          DigestStream& digest);
    void VerifyDownload(std::size_t index, const std::string& staged, DigestStream& digest);
    // network: the server could not be reached or refused the file; the dialog's log says why.
    void DownloadFailed(const std::string& why, std::size_t index, bool network = false);

    PatchStepsConfig config_;
    std::unique_ptr<PatchInstaller> installer_;
    UpdaterDialog* dialog_ = nullptr;
    StagingFolder staging_;
    HttpClient client_;
    std::ostringstream listBody_;  // written by the worker during a Get only
    std::ostringstream signature_;

    mutable std::mutex mutex_;  // everything below
    std::int32_t remoteVersion_ = 0;
    std::vector<PatchEntry> entries_;
    std::string lastRedirect_;
    int redirects_ = 0;  // of the running fetch or entry
    std::vector<std::string> deleteList_;
    std::vector<StagedFile> installList_;
    std::vector<StagedFile> archiveList_;
};

// The steps for the settings: none can fetch without a server.
std::unique_ptr<UpdaterSteps> MakePatchSteps(const UpdaterSettings& settings, const std::filesystem::path& folder);

}  // namespace updater
