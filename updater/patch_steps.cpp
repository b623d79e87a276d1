/*
 * Runs the network side of an update for a dialog. It fetches the patch list, verifies its Ed25519
 * signature when a key is configured, then downloads each entry into a staging area, checks it by
 * size, MD5 and an optional SHA-256, and queues it for the installer. Each step finishes in a
 * client_ callback and reports through dialog_->Send (UM_PATCH_LIST_RESULT, UM_PATCH_LIST_MOVED,
 * UM_FILE_MOVED, UM_FILE_VERIFIED, UM_UPDATE_FAILED); the dialog then decides the next call,
 * including retries after redirects. mutex_ guards entries_, the redirect state and the
 * staged-file lists that callbacks and dialog calls share. Attach must come first, because every
 * step dereferences dialog_.
 */
#include "updater/patch_steps.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/fs/regular_file.h"
#include "platform/log/log.h"
#include "updater/update_crypto.h"
#include "updater/update_installer.h"
#include "updater/updater_app.h"

namespace updater {
namespace {

// Log texts beside the dialog's own, in its language.
constexpr char kNotAuthenticated[] = "このアップデートは認証されていません\r\n";
constexpr char kKeyUnreadable[] = "公開鍵を読み込めません\r\n";
constexpr char kSignatureFailed[] = "アップデート情報の署名を確認できません\r\n";
constexpr char kPassedOver[] = "不正なファイル名を飛ばしました: ";
constexpr char kTooManyRedirects[] = "リダイレクトが多すぎます\r\n";
constexpr char kNoStaging[] = "一時フォルダを作れません\r\n";
constexpr char kNoExtraction[] = "この版のアップデータはアーカイブを展開できません\r\n";
constexpr char kNoInstall[] = "この版のアップデータはファイルを置き換えられません\r\n";
// The refusal reason is compared by pointer later on, so it must be this array itself, not a copy
// of its text.
constexpr char kTooManyRedirectsWhy[] = "too many redirects";
// Why a fetch or a download failed, a line of its own: a failed list fetch's comes before the
// dialog's line that the fetch failed, a download's after the step's "failed" (or the connection
// line) and before the dialog's line that the update failed.
std::string ListCause(const std::string& why) {
    return "The update information could not be fetched: " + why + "\r\n";
}
std::string FileCause(const std::string& why) {
    return "The file could not be downloaded: " + why + "\r\n";
}
std::string StatusCause(std::int32_t status) {
    return "the server answered with status " + std::to_string(status);
}


// Passed to ReadRegularFile as the read limit for the public key file.
constexpr std::size_t kMaxKeyBytes = 64 * 1024;

}  // namespace

// Every early return after the first leaves keyConfigured true with publicKeyPem empty.
// ParsePatchList turns that into a failed list with a "key unreadable" line, never into an
// unsigned accept.
PatchStepsConfig ConfigFromSettings(const UpdaterSettings& settings, const std::filesystem::path& folder) {
    PatchStepsConfig c;
    c.folder = folder;
    c.listLocation = settings.server + kPatchListPath;
    c.keyConfigured = !settings.publicKey.empty();
    if (!c.keyConfigured) return c;
    // The key name must pass the same relative-path check as patch entries, so it can only name a
    // file inside the program folder.
    const std::optional<std::string> name = CheckedRelativePath(settings.publicKey);
    if (!name) {
        platform::log::Write("updater: public_key \"%s\" is not a file name in the program folder",
                             Printable(settings.publicKey).c_str());
        return c;
    }
    std::optional<std::string> pem = platform::fs::ReadRegularFile((folder / *name).c_str(), kMaxKeyBytes);
    if (!pem) {
        platform::log::Write("updater: cannot read the public key %s", (folder / *name).c_str());
        return c;
    }
    c.publicKeyPem = std::move(*pem);
    return c;
}

PatchSteps::PatchSteps(PatchStepsConfig config, std::unique_ptr<PatchInstaller> installer)
    : config_(std::move(config)),
      installer_(std::move(installer)),
      staging_(config_.folder),
      client_(config_.timeouts) {
    // A configured free-space probe replaces the staging area's own probe; when none is
    // configured, the staging default stays.
    if (config_.freeSpace) staging_.SetFreeSpaceProbe(config_.freeSpace);
}

PatchSteps::~PatchSteps() {
    // Stops the client and the installer first, because the callbacks they run capture this.
    Stop();
}

void PatchSteps::Attach(UpdaterDialog& dialog) {
    dialog_ = &dialog;
}

void PatchSteps::FetchPatchList(bool fromRedirect) {
    std::string location;
    {
        std::lock_guard lock(mutex_);
        // A fresh fetch resets the redirect count. A redirected fetch keeps it, so kMaxRedirects
        // bounds the whole chain, and it reads the target stored by ParsePatchList.
        if (!fromRedirect) redirects_ = 0;
        location = fromRedirect ? lastRedirect_ : config_.listLocation;
    }
    // The buffer is cleared before each Get so that an earlier response's body never prefixes the
    // list.
    listBody_.str({});
    std::string why;
    if (!client_.Get(
            listBody_, location, [this, location](const HTTPResponseData& r) { ParsePatchList(r, location); }, &why)) {
        platform::log::Write("updater: patch list %s: %s", Printable(location).c_str(), why.c_str());
        dialog_->AppendLog(ListCause(why));
        dialog_->Send(UM_PATCH_LIST_RESULT, 0);
    }
}

void PatchSteps::ParsePatchList(const HTTPResponseData& response, const std::string& location) {
    if (response.status == 200) {
        const std::string body = listBody_.str();
        // With no key in the settings, the list is accepted unsigned with a note in the log, and
        // sha256 stays optional for each entry.
        if (!config_.keyConfigured) {
            dialog_->AppendLog(kNotAuthenticated);
            AcceptPatchList(body, false);
            return;
        }
        if (config_.publicKeyPem.empty()) {
            dialog_->AppendLog(kKeyUnreadable);
            dialog_->Send(UM_PATCH_LIST_RESULT, 0);
            return;
        }
        // The signature sits beside the list where the list was finally found.
        signature_.str({});
        // The body is captured by value for the later verification. Because ".sig" is appended to
        // the current location, after a redirect the signature comes from the redirected location.
        if (!client_.Get(signature_, location + ".sig",
                         [this, body](const HTTPResponseData& r) { OnSignature(r, body); })) {
            platform::log::Write("updater: the signature of the patch list cannot be fetched");
            dialog_->AppendLog(kSignatureFailed);
            dialog_->Send(UM_PATCH_LIST_RESULT, 0);
        }
        return;
    }
    if (response.status == 301 || response.status == 302) {
        const std::optional<std::string> target = RedirectTarget(response.location);
        const char* refused = nullptr;
        {
            std::lock_guard lock(mutex_);
            // Three cases are refused: a target without a scheme separator, a repeat of the last
            // target, or a count past kMaxRedirects. An accepted target is stored and
            // UM_PATCH_LIST_MOVED is sent, after which FetchPatchList(true) reads lastRedirect_.
            if (!target) {
                refused = "a redirect without \"://\"";
            } else if (*target == lastRedirect_) {
                refused = "a redirect to the same location";
            } else if (++redirects_ > kMaxRedirects) {
                refused = kTooManyRedirectsWhy;
            } else {
                lastRedirect_ = *target;
            }
        }
        if (refused) platform::log::Write("updater: patch list %s: %s", Printable(location).c_str(), refused);
        // This is a pointer comparison. Only the too-many case adds a dialog line; the other
        // refusals reach only the diagnostic log.
        if (refused == kTooManyRedirectsWhy) dialog_->AppendLog(kTooManyRedirects);
        dialog_->Send(refused ? UM_PATCH_LIST_RESULT : UM_PATCH_LIST_MOVED, 0);
        return;
    }
    // Status -1 carries the client's own failure text. Any other status, for example 404, becomes
    // "the server answered with status 404".
    const std::string why = response.status == -1 ? response.failure : StatusCause(response.status);
    platform::log::Write("updater: patch list %s: %s", Printable(location).c_str(), why.c_str());
    dialog_->AppendLog(ListCause(why));
    dialog_->Send(UM_PATCH_LIST_RESULT, 0);
}

void PatchSteps::OnSignature(const HTTPResponseData& response, const std::string& body) {
    // The preset text lets a non-200 answer log as "status 404". On 200, VerifyEd25519 receives
    // &error for its own reason.
    std::string error = "status " + std::to_string(response.status);
    if (response.status == 200 && VerifyEd25519(config_.publicKeyPem, body, signature_.str(), &error)) {
        AcceptPatchList(body, true);
        return;
    }
    platform::log::Write("updater: the patch list's signature: %s", error.c_str());
    dialog_->AppendLog(kSignatureFailed);
    dialog_->Send(UM_PATCH_LIST_RESULT, 0);
}

void PatchSteps::AcceptPatchList(const std::string& body, bool signedList) {
    // For a signed list, every accepted entry must carry sha256.
    PatchList list = ReadPatchList(body, signedList);
    for (const std::string& dst : list.passedOver) {
        dialog_->AppendLog(std::string(kPassedOver) + Printable(dst) + "\r\n");
    }
    // A failed list still stores its version and any entries read before the error, but the result
    // 0 tells the dialog it failed.
    if (!list.ok) platform::log::Write("updater: the patch list fails: %s", list.error.c_str());
    {
        std::lock_guard lock(mutex_);
        remoteVersion_ = list.version;
        entries_ = std::move(list.entries);
    }
    dialog_->Send(UM_PATCH_LIST_RESULT, list.ok ? 1 : 0);
}

void PatchSteps::DownloadFile(std::size_t index, bool redirectRetry) {
    dialog_->ResetProgressBar();
    client_.SetProgress([this](std::uint32_t done, std::uint32_t total) { dialog_->ShowProgress(done, total); });
    PatchEntry entry;
    std::uint64_t listedBytes = 0;  // of this entry and those after it
    {
        std::lock_guard lock(mutex_);
        // An index past the end returns without sending any message to the dialog.
        if (index >= entries_.size()) return;
        entry = entries_[index];
        if (!redirectRetry) redirects_ = 0;
        // Sums the sizes from index to the end. For example, entries of 10, 20 and 30 bytes give
        // 50 at index 1, so each download re-checks room for everything still to come.
        for (std::size_t i = index; i < entries_.size(); ++i) listedBytes += entries_[i].size;
    }
    std::string error;
    if (!staging_.Open(&error)) {
        platform::log::Write("updater: %s", error.c_str());
        dialog_->AppendLog(kNoStaging);
        dialog_->Send(UM_UPDATE_FAILED);
        return;
    }
    // The downloads still to come must fit, with room to spare, before one more byte is written.
    if (!staging_.HasRoomFor(listedBytes, &error)) {
        platform::log::Write("updater: %s", error.c_str());
        dialog_->AppendLog(kNoRoomLog);
        dialog_->Send(UM_UPDATE_FAILED);
        return;
    }
    std::string staged;
    const int fd = staging_.Create(&staged);
    if (fd < 0) {
        dialog_->AppendLog(kNoStaging);
        dialog_->Send(UM_UPDATE_FAILED);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // The staged file joins the delete list as soon as it exists, so DeleteTemporaryFiles
        // removes it whether the download succeeds, fails or is redirected.
        deleteList_.push_back(staged);
    }
    // The file is cut at its listed size: a longer body fails the download.
    // Digested as it arrives, so the file is not read back.
    auto digest = std::make_shared<DigestStream>(!entry.sha256.empty());
    std::string why;
    const bool started = client_.Download(
        entry.src, fd, entry.size,
        [this, index, staged, digest](const HTTPResponseData& r) { OnFileDownloaded(index, staged, r, *digest); },
        &why, [digest](std::string_view bytes) { digest->Update(bytes.data(), bytes.size()); });
    if (started) {
        // On a redirect retry, " download..." is already on the dialog's line, so it is not
        // repeated.
        if (!redirectRetry) dialog_->AppendLog(" download...");
    } else {
        platform::log::Write("updater: entry %zu: %s", index, why.c_str());
        dialog_->AppendLog("接続に失敗しました\r\n");
        dialog_->AppendLog(FileCause(why));
        dialog_->Send(UM_UPDATE_FAILED);
    }
}

// The connection cause line is added only when network is set; the calls that pass two arguments
// rely on the header's default for it.
void PatchSteps::DownloadFailed(const std::string& why, std::size_t index, bool network) {
    platform::log::Write("updater: entry %zu: %s", index, why.c_str());
    dialog_->AppendLog("failed\r\n");
    if (network) dialog_->AppendLog(FileCause(why));
    dialog_->Send(UM_UPDATE_FAILED);
}

void PatchSteps::OnFileDownloaded(std::size_t index, const std::string& staged, const HTTPResponseData& response,
                                  DigestStream& digest) {
    if (response.status == 200) {
        VerifyDownload(index, staged, digest);
        return;
    }
    if (response.status != 301 && response.status != 302) {
        DownloadFailed(response.status == -1 ? response.failure : StatusCause(response.status), index, true);
        return;
    }
    const std::optional<std::string> target = RedirectTarget(response.location);
    const char* refused = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (!target) {
            refused = "a redirect without \"://\"";
        } else if (*target == lastRedirect_ || *target == entries_[index].src) {
            refused = "a redirect to the same location";
        } else if (++redirects_ > kMaxRedirects) {
            refused = kTooManyRedirectsWhy;
        } else {
            lastRedirect_ = *target;
            entries_[index].src = *target;
        }
    }
    if (refused) {
        DownloadFailed(refused, index);
        return;
    }
    dialog_->Send(UM_FILE_MOVED, index);
}

void PatchSteps::VerifyDownload(std::size_t index, const std::string& staged, DigestStream& digest) {
    PatchEntry entry;
    {
        std::lock_guard lock(mutex_);
        entry = entries_[index];
    }
    const int fd = staging_.OpenRead(staged);
    struct stat st {};
    // The staged file must exist and have exactly the listed size. An empty file fails here even
    // when the listed size is 0.
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size == 0 || static_cast<std::uint64_t>(st.st_size) != entry.size) {
        if (fd >= 0) ::close(fd);
        DownloadFailed("the file is missing, empty or of another size", index);
        return;
    }
    ::close(fd);
    dialog_->AppendLog("ok\r\n");
    dialog_->AppendLog(" verify...");
    // Every byte of the file went through the digest on its way in.
    const std::optional<FileDigests> digests = digest.Finish();
    // The check's progress as a pass over the file in 1024-byte blocks would begin and end it.
    dialog_->ShowProgress(std::min<std::uint32_t>(1024, entry.size), entry.size, true);
    dialog_->ShowProgress(entry.size, entry.size);
    // The listed MD5 is compared exactly: a lower-case digest does not match.
    if (!digests || digests->md5 != entry.hash) {
        DownloadFailed("MD5 differs", index);
        return;
    }
    // SHA-256 is compared only when the list gave one.
    if (!entry.sha256.empty() && digests->sha256 != entry.sha256) {
        DownloadFailed("SHA-256 differs", index);
        return;
    }
    dialog_->AppendLog("ok\r\n");
    {
        std::lock_guard lock(mutex_);
        (entry.compress ? archiveList_ : installList_).push_back({staged, entry.dst});
    }
    // Verified files wait in archiveList_ (compress set) or installList_, paired with their dst,
    // until StartExtraction or ReplaceFiles uses them.
    dialog_->Send(UM_FILE_VERIFIED, index);
}

void PatchSteps::StartExtraction() {
    if (installer_) {
        installer_->StartExtraction(*this, *dialog_);
        return;
    }
    // Without an installer, any call to extract ends in UM_UPDATE_FAILED.
    dialog_->AppendLog(kNoExtraction);
    dialog_->Send(UM_UPDATE_FAILED);
}

bool PatchSteps::ReplaceFiles() {
    if (installer_) return installer_->ReplaceFiles(*this, *dialog_);
    // Without an installer, replacement succeeds only when nothing is waiting to be installed.
    if (InstallList().empty()) return true;
    dialog_->AppendLog(kNoInstall);
    return false;
}

std::size_t PatchSteps::EntryCount() {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

bool PatchSteps::ArchiveListEmpty() {
    std::lock_guard lock(mutex_);
    return archiveList_.empty();
}

int PatchSteps::RemoteVersion() {
    std::lock_guard lock(mutex_);
    return remoteVersion_;
}

void PatchSteps::DeleteTemporaryFiles() {
    std::vector<std::string> names;
    {
        std::lock_guard lock(mutex_);
        // The names are swapped out under the lock and the files removed outside it. Clearing both
        // lists means a later run starts empty.
        names.swap(deleteList_);
        installList_.clear();
        archiveList_.clear();
    }
    for (const std::string& name : names) staging_.Remove(name);
    staging_.RemoveFolderIfEmpty();
}

void PatchSteps::Stop() {
    client_.Stop();
    if (installer_) installer_->Stop();
}

std::vector<StagedFile> PatchSteps::InstallList() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, so callers can read it without holding mutex_.
    return installList_;
}

std::vector<StagedFile> PatchSteps::ArchiveList() const {
    std::lock_guard lock(mutex_);
    return archiveList_;
}

std::vector<PatchEntry> PatchSteps::Entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

void PatchSteps::AddToDeleteList(const std::string& staged) {
    std::lock_guard lock(mutex_);
    deleteList_.push_back(staged);
}

std::unique_ptr<UpdaterSteps> MakePatchSteps(const UpdaterSettings& settings, const std::filesystem::path& folder) {
    // An empty server setting selects the offline steps instead of network patching.
    if (settings.server.empty()) return MakeOfflineSteps(settings, folder);
    return std::make_unique<PatchSteps>(ConfigFromSettings(settings, folder), std::make_unique<UpdateInstaller>());
}

}  // namespace updater
