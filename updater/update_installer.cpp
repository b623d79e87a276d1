/*
 * Turns staged archives into installable files and then installs them. ExtractArchives first adds
 * up the raw sizes every archive declares and checks free space for that total. It then reads each
 * archive entry by entry, checks the entry's name, inflates it into a new staging file, syncs it,
 * and compares its MD5 with the stored one, removing the archive's staged file once all its
 * entries are done. UpdateInstaller runs this on its own thread, reports to the dialog through an
 * ExtractionHost, and posts a complete or failed message (neither on cancel). ReplaceFiles then
 * installs the plain and extracted files together.
 */
#include "updater/update_installer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "platform/log/log.h"
#include "updater/update_archive.h"
#include "updater/update_crypto.h"
#include "updater/updater_dialog.h"

namespace updater {
namespace {

constexpr char kExtractionFailed[] = "ファイルの展開に失敗しました\r\n";
constexpr char kReplaceFailed[] = "ファイルを置き換えられませんでした\r\n";

// Free space is asked again each time this much more has been inflated.
constexpr std::uint64_t kRoomCheckBytes = 1u << 20;

// What the extraction still has to write, checked against the free space as it goes.
struct RoomBudget {
    std::uint64_t declared = 0;  // raw sizes of every entry of every archive
    std::uint64_t written = 0;   // of entries already extracted
    // The written total at the last free-space check, so a check is made each kRoomCheckBytes.
    std::uint64_t checkedAt = 0;
};

// Sums the raw sizes every archive declares, reading only the entries' heads. False, logged,
// when an archive does not read.
bool DeclaredRawBytes(StagingFolder& staging, const std::vector<StagedFile>& archives, ExtractionHost& host,
                      std::uint64_t* total) {
    // Each archive is read through its own source and reader, walking the heads with NextEntry,
    // which skips the packed data without inflating it.
    for (const StagedFile& archive : archives) {
        std::string error;
        std::unique_ptr<ArchiveSource> source = OpenArchiveFd(staging.OpenRead(archive.staged), &error);
        std::unique_ptr<UpdateArchiveReader> reader;
        if (source) reader = std::make_unique<UpdateArchiveReader>(*source);
        bool ok = reader && reader->ReadCount(&error);
        for (std::uint32_t i = 0; ok && i < reader->Count(); ++i) {
            ArchiveEntry entry;
            ok = reader->NextEntry(&entry, &error);
            *total += entry.rawSize;
        }
        if (!ok) {
            platform::log::Write("updater: %s: %s", Printable(archive.dst).c_str(), error.c_str());
            host.AppendLog(kExtractionFailed);
            return false;
        }
    }
    return true;
}

// Loops until every byte is written, retrying EINTR; a zero-byte write counts as failure so the
// loop cannot spin.
bool WriteAll(int fd, const unsigned char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// One entry into a new staging file; the log line is the entry's from " extract..." on.
ExtractionResult ExtractEntry(StagingFolder& staging, UpdateArchiveReader& reader, const ArchiveEntry& entry,
                              const std::string& target, ExtractionHost& host, RoomBudget& room,
                              std::vector<StagedFile>* extracted) {
    // Logs the reason under the entry's name and ends the dialog's current " extract..." or "
    // verify..." line with "failed".
    auto fail = [&](const std::string& why) {
        platform::log::Write("updater: %s: %s", Printable(entry.name).c_str(), why.c_str());
        host.AppendLog("failed\r\n");
        return ExtractionResult::Failed;
    };
    std::string staged;
    const int fd = staging.Create(&staged);
    if (fd < 0) return fail("no staging file");
    // The staged file goes on the delete list right after it is made, before any failure return.
    host.AddToDeleteList(staged);
    std::string error;
    bool noRoom = false;
    std::uint64_t done = 0;
    const InflateStatus status = reader.Inflate(
        [&](const unsigned char* p, std::size_t n) {
            // The disk may fill from elsewhere while the update writes: what is left must still fit.
            done += n;
            const std::uint64_t written = room.written + done;
            // With checkedAt at 0, the check fires once written reaches 1048576, and checkedAt
            // then moves to that total.
            if (written - room.checkedAt >= kRoomCheckBytes) {
                room.checkedAt = written;
                std::string why;
                // Asks only for what is still to come, clamped at zero: with 10 MiB declared and 3
                // MiB written, it asks for 7 MiB.
                if (!staging.HasRoomFor(room.declared - std::min(written, room.declared), &why)) {
                    platform::log::Write("updater: %s: %s", Printable(entry.name).c_str(), why.c_str());
                    noRoom = true;
                    // A false return makes Inflate fail; noRoom lets the caller tell this apart
                    // from a write error.
                    return false;
                }
            }
            return WriteAll(fd, p, n);
        },
        [&](std::uint64_t produced) {
            host.ShowProgress(static_cast<std::uint32_t>(produced), entry.rawSize);
            return !host.Cancelled();
        },
        &error);
    // Counts the declared size, which is what was written when the entry inflates fully.
    room.written += entry.rawSize;
    // The file reaches the disk before the journal names it.
    const bool synced = status == InflateStatus::Done && ::fsync(fd) == 0;
    // Closed on every outcome, so no descriptor is left open.
    const bool closed = ::close(fd) == 0;
    // Checked before status, because Inflate reports a full disk as Failed; this path logs the
    // no-room line instead.
    if (noRoom) {
        host.AppendLog("failed\r\n");
        host.AppendLog(kNoRoomLog);
        return ExtractionResult::Failed;
    }
    if (status == InflateStatus::Cancelled) return ExtractionResult::Cancelled;
    if (status == InflateStatus::Failed) return fail(error);
    if (!synced || !closed) return fail("the extracted file cannot be written");
    host.AppendLog("ok\r\n");
    host.AppendLog(" verify...");
    // The staged file is read back from disk for the MD5, a second pass with its own progress.
    const std::string md5 = FileMD5Hex(staging.Path(staged), entry.rawSize,
                                       [&](std::uint32_t done, std::uint32_t total) { host.ShowProgress(done, total); });
    // Compared exactly, as stored: a lower-case digest does not match.
    if (md5.empty() || md5 != entry.md5) return fail("MD5 differs");
    host.AppendLog("ok\r\n");
    // The file is recorded for installation only after its digest matches.
    extracted->push_back({staged, target});
    return ExtractionResult::Complete;
}

}  // namespace

ExtractionResult ExtractArchives(StagingFolder& staging, const std::vector<StagedFile>& archives,
                                 const std::vector<StagedFile>& plain, ExtractionHost& host,
                                 std::vector<StagedFile>* extracted) {
    // The folded names of the plain files; the insert below then fails for an entry that repeats
    // one of them or an earlier entry in any archive.
    std::set<std::string> names;
    for (const StagedFile& f : plain) names.insert(FoldedName(f.dst));
    // Every file the archives declare must fit, with room to spare, before the first is written.
    RoomBudget room;
    if (!DeclaredRawBytes(staging, archives, host, &room.declared)) return ExtractionResult::Failed;
    // One check for the whole declared total, before any entry is written.
    if (std::string why; !staging.HasRoomFor(room.declared, &why)) {
        platform::log::Write("updater: %s", why.c_str());
        host.AppendLog(kNoRoomLog);
        return ExtractionResult::Failed;
    }
    for (const StagedFile& archive : archives) {
        std::string error;
        // Each archive is opened a second time for the extraction pass.
        std::unique_ptr<ArchiveSource> source = OpenArchiveFd(staging.OpenRead(archive.staged), &error);
        std::unique_ptr<UpdateArchiveReader> reader;
        if (source) reader = std::make_unique<UpdateArchiveReader>(*source);
        if (!reader || !reader->ReadCount(&error)) {
            platform::log::Write("updater: %s: %s", Printable(archive.dst).c_str(), error.c_str());
            host.AppendLog(kExtractionFailed);
            return ExtractionResult::Failed;
        }
        for (std::uint32_t i = 0; i < reader->Count(); ++i) {
            ArchiveEntry entry;
            if (!reader->NextEntry(&entry, &error)) {
                platform::log::Write("updater: %s: entry %u: %s", Printable(archive.dst).c_str(), i, error.c_str());
                host.AppendLog(kExtractionFailed);
                return ExtractionResult::Failed;
            }
            host.AppendLog(Printable(entry.name) + "...\r\n");
            host.AppendLog(" extract...");
            // Checked before anything is written for it.
            const std::optional<std::string> target = CheckedRelativePath(entry.name);
            std::string why;
            // why stays empty when the path check or the duplicate test fails, so a general reason
            // is logged in that case.
            if (!target || !CheckInstallTargets({*target}, &why) || !names.insert(FoldedName(*target)).second) {
                platform::log::Write("updater: %s: %s", Printable(entry.name).c_str(),
                                     why.empty() ? "a name not fit to install, or twice in the update" : why.c_str());
                host.AppendLog("failed\r\n");
                return ExtractionResult::Failed;
            }
            const ExtractionResult r = ExtractEntry(staging, *reader, entry, *target, host, room, extracted);
            // A cancel or failure ends the whole extraction, and the entries already done stay in
            // extracted.
            if (r != ExtractionResult::Complete) return r;
        }
        // The reader, which refers to the source, goes first; then the source closes its
        // descriptor before the archive is removed.
        reader.reset();
        source.reset();
        staging.Remove(archive.staged);
    }
    return ExtractionResult::Complete;
}

// Joins the worker so it never runs on with a destroyed this.
UpdateInstaller::~UpdateInstaller() {
    Stop();
}

// Waits for any earlier run before clearing the list that run writes to. The thread keeps steps
// and dialog by reference, so both must outlive it until Stop or the destructor joins it.
void UpdateInstaller::StartExtraction(PatchSteps& steps, UpdaterDialog& dialog) {
    if (thread_.joinable()) thread_.join();
    extracted_.clear();
    thread_ = std::thread([this, &steps, &dialog] { ExtractArchive(steps, dialog); });
}

// Runs on the worker thread, adapting the steps and the dialog to ExtractionHost.
void UpdateInstaller::ExtractArchive(PatchSteps& steps, UpdaterDialog& dialog) {
    class Host final : public ExtractionHost {
    public:
        Host(PatchSteps& s, UpdaterDialog& d) : steps_(s), dialog_(d) {}
        void AppendLog(std::string_view text) override { dialog_.AppendLog(text); }
        void ShowProgress(std::uint32_t done, std::uint32_t total) override { dialog_.ShowProgress(done, total); }
        bool Cancelled() override { return dialog_.CancelFlag().load(); }
        void AddToDeleteList(const std::string& staged) override { steps_.AddToDeleteList(staged); }

    private:
        PatchSteps& steps_;
        UpdaterDialog& dialog_;
    } host(steps, dialog);
    const ExtractionResult r =
        ExtractArchives(steps.Staging(), steps.ArchiveList(), steps.InstallList(), host, &extracted_);
    if (r == ExtractionResult::Complete) dialog.Send(UM_UPDATE_COMPLETE);
    if (r == ExtractionResult::Failed) dialog.Send(UM_UPDATE_FAILED);
}

// Plain files come first, then the extracted ones, which the extraction thread has filled by the
// time it sends UM_UPDATE_COMPLETE; the list is cleared only when installation succeeds.
bool UpdateInstaller::ReplaceFiles(PatchSteps& steps, UpdaterDialog& dialog) {
    std::vector<InstallItem> items;
    for (const StagedFile& f : steps.InstallList()) items.push_back({f.staged, f.dst});
    for (const StagedFile& f : extracted_) items.push_back({f.staged, f.dst});
    std::string error;
    if (!InstallStagedFiles(steps.Staging(), items, steps.RemoteVersion(), &error, seam_)) {
        platform::log::Write("updater: the files are not replaced: %s", error.c_str());
        dialog.AppendLog(kReplaceFailed);
        return false;
    }
    extracted_.clear();
    return true;
}

// Only waits for a running extraction; stopping one early goes through the dialog's cancel flag,
// which is read after each input chunk.
void UpdateInstaller::Stop() {
    if (thread_.joinable()) thread_.join();
}

}  // namespace updater
