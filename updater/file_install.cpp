#include "updater/file_install.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string_view>

#include "platform/fs/atomic_file.h"
#include "platform/log/log.h"
#include "platform/text/text.h"
#include "updater/relative_path.h"
#include "updater/updater_settings.h"

namespace updater {
namespace {

// The journal is text, one record a line; names hold no control character, so tabs and line ends
// separate them:
//   qavrin-install-journal 1
//   version 7
//   dir sub                                      folders the installation makes, outer first
//   file 1<TAB>staged<TAB>backup<TAB>target      1: the target existed and moves to the backup
//   committed                                    every file is in place
//   end
constexpr char kJournalHead[] = "qavrin-install-journal 1";
constexpr char kJournalTemp[] = "install-journal.tmp";
constexpr std::size_t kMaxJournalBytes = 64u << 20;

struct JournalFile {
    bool existed = false;
    std::string staged;
    std::string backup;
    std::string target;
};

struct Journal {
    std::int32_t version = 0;
    std::vector<std::string> dirs;
    std::vector<JournalFile> files;
    bool committed = false;
};

std::string JournalText(const Journal& j) {
    std::string t = std::string(kJournalHead) + "\nversion " + std::to_string(j.version) + "\n";
    for (const std::string& d : j.dirs) t += "dir " + d + "\n";
    for (const JournalFile& f : j.files)
        t += std::string("file ") + (f.existed ? "1" : "0") + "\t" + f.staged + "\t" + f.backup + "\t" + f.target + "\n";
    if (j.committed) t += "committed\n";
    return t + "end\n";
}

bool IsTarget(std::string_view s) {
    const std::optional<std::string> checked = CheckedRelativePath(s);
    return checked && *checked == s && !IsStagingPath(*checked);
}

// A name inside the staging folder, as the staging folder makes them.
bool IsStagingName(std::string_view s) {
    if (s.empty() || s == "." || s == "..") return false;
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7f || c == '/') return false;
    }
    return true;
}

bool ParseJournal(std::string_view text, Journal* j, std::string* error) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        if (nl == std::string_view::npos) {
            *error = "the journal's last line is cut";
            return false;
        }
        lines.push_back(text.substr(0, nl));
        text.remove_prefix(nl + 1);
    }
    *error = "the journal is damaged";
    if (lines.size() < 3 || lines.front() != kJournalHead || lines.back() != "end") return false;
    const std::string_view v = lines[1];
    if (v.substr(0, 8) != "version ") return false;
    const auto [end, ec] = std::from_chars(v.data() + 8, v.data() + v.size(), j->version);
    if (ec != std::errc() || end != v.data() + v.size()) return false;
    for (std::size_t i = 2; i + 1 < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (j->committed) return false;  // the mark comes last
        if (line == "committed") {
            j->committed = true;
        } else if (line.substr(0, 4) == "dir ") {
            if (!j->files.empty() || !IsTarget(line.substr(4))) return false;
            j->dirs.emplace_back(line.substr(4));
        } else if (line.substr(0, 5) == "file ") {
            std::string_view rest = line.substr(5);
            std::string_view fields[4];
            for (int k = 0; k < 4; ++k) {
                const std::size_t tab = k < 3 ? rest.find('\t') : rest.size();
                if (tab == std::string_view::npos) return false;
                fields[k] = rest.substr(0, tab);
                rest.remove_prefix(k < 3 ? tab + 1 : tab);
            }
            if ((fields[0] != "0" && fields[0] != "1") || !IsStagingName(fields[1]) || !IsStagingName(fields[2]) ||
                !IsTarget(fields[3]))
                return false;
            j->files.push_back({fields[0] == "1", std::string(fields[1]), std::string(fields[2]), std::string(fields[3])});
        } else {
            return false;
        }
    }
    error->clear();
    return true;
}

std::pair<std::string, std::string> SplitTarget(const std::string& target) {
    const std::size_t slash = target.rfind('/');
    if (slash == std::string::npos) return {"", target};
    return {target.substr(0, slash), target.substr(slash + 1)};
}

// A folder of the program folder (relative, "" for itself), reached without following links.
int OpenFolder(int folderFd, const std::string& relative) {
    if (relative.empty()) return ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    return OpenBeneath(folderFd, relative, O_RDONLY | O_DIRECTORY);
}

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }

private:
    int fd_;
};

// The entry of the open folder dirFd equal to name but for ASCII case, the smallest when there
// are several; empty when the folder cannot be read or holds none.
std::string FindInAnyCase(int dirFd, const std::string& name) {
    // A descriptor of its own: a duplicate would share the reading position.
    const int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return {};
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return {};
    }
    const std::string folded = FoldedName(name);
    std::string best;
    while (const dirent* e = ::readdir(dir)) {
        const std::string entry = e->d_name;
        if (FoldedName(entry) == folded && (best.empty() || entry < best)) best = entry;
    }
    ::closedir(dir);
    return best;
}

// The spelling under which the game finds target: each component that does not exist as spelled
// but does in another ASCII case takes that spelling, as the game's lookup would; a folder that
// is made takes the spelling of the first target in it (made: folded -> spelling). From the first
// component found in no spelling on, the rest stays as given.
std::string GameSpelling(int folderFd, const std::string& target, std::map<std::string, std::string>& made) {
    std::string resolved;
    bool onDisk = true;
    for (std::size_t start = 0; start <= target.size();) {
        std::size_t end = target.find('/', start);
        if (end == std::string::npos) end = target.size();
        std::string part = target.substr(start, end - start);
        const bool folder = end < target.size();
        const std::string prefix = resolved.empty() ? "" : resolved + "/";
        if (onDisk) {
            const Fd dir(OpenFolder(folderFd, resolved));
            struct stat st {};
            if (!dir.ok()) {
                onDisk = false;
            } else if (::fstatat(dir.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                const std::string found = FindInAnyCase(dir.get(), part);
                if (found.empty()) {
                    onDisk = false;
                } else {
                    part = found;
                }
            }
        }
        if (!onDisk && folder) {
            // The first spelling of a folder the update makes holds for the targets after it.
            part = made.try_emplace(FoldedName(prefix + part), prefix + part).first->second.substr(prefix.size());
        }
        resolved = prefix + part;
        start = end + 1;
    }
    return resolved;
}

std::string Errno(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

bool Step(const InstallFaultSeam& seam, InstallStep step) {
    if (!seam || seam(step)) return true;
    errno = EIO;
    return false;
}

bool SyncFd(int fd, const InstallFaultSeam& seam) {
    return Step(seam, InstallStep::Sync) && ::fsync(fd) == 0;
}

bool SyncFolder(int folderFd, const std::string& relative, const InstallFaultSeam& seam) {
    const Fd fd(OpenFolder(folderFd, relative));
    return fd.ok() && SyncFd(fd.get(), seam);
}

bool WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The journal, whole or not at all, and durable before anything it names moves.
bool WriteJournal(int stagingFd, const Journal& j, const InstallFaultSeam& seam, std::string* error) {
    const int fd = ::openat(stagingFd, kJournalTemp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = Errno("cannot write the install journal");
        return false;
    }
    bool ok = Step(seam, InstallStep::Write) && WriteAll(fd, JournalText(j));
    ok = ok && SyncFd(fd, seam);
    ok = ::close(fd) == 0 && ok;
    ok = ok && Step(seam, InstallStep::Rename) && ::renameat(stagingFd, kJournalTemp, stagingFd, kInstallJournalName) == 0;
    ok = ok && SyncFd(stagingFd, seam);
    if (!ok) {
        *error = Errno("cannot write the install journal");
        ::unlinkat(stagingFd, kJournalTemp, 0);
    }
    return ok;
}

std::optional<std::string> ReadJournalText(int stagingFd, std::string* error) {
    const Fd fd(::openat(stagingFd, kInstallJournalName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) > kMaxJournalBytes) {
        *error = Errno("cannot read the install journal");
        return std::nullopt;
    }
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::read(fd.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *error = Errno("cannot read the install journal");
            return std::nullopt;
        }
        done += static_cast<std::size_t>(n);
    }
    return text;
}

bool Exists(int dirFd, const std::string& name) {
    struct stat st {};
    return ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Renames without replacing anything at the destination (where the file system can tell).
int RenameNoReplace(int fromDir, const char* from, int toDir, const char* to) {
    const int rc = ::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE);
    if (rc == 0 || (errno != EINVAL && errno != ENOSYS)) return rc;
    if (Exists(toDir, to)) {
        errno = EEXIST;
        return -1;
    }
    return ::renameat(fromDir, from, toDir, to);
}

// Undoes whatever part of the journal was carried out: backups move back over their targets, new
// files go, and the folders the installation made go when empty. Then the journal goes.
bool RollBack(int folderFd, int stagingFd, const Journal& j, std::string* error) {
    bool ok = true;
    std::set<std::string> parents;
    for (auto f = j.files.rbegin(); f != j.files.rend(); ++f) {
        const auto [parent, leaf] = SplitTarget(f->target);
        const Fd pfd(OpenFolder(folderFd, parent));
        if (!pfd.ok()) {
            // A folder that was never made holds nothing of this installation.
            if (errno == ENOENT && !f->existed) continue;
            *error = Errno("cannot reach the folder of " + f->target);
            ok = false;
            continue;
        }
        parents.insert(parent);
        if (Exists(stagingFd, f->backup)) {
            if (::renameat(stagingFd, f->backup.c_str(), pfd.get(), leaf.c_str()) != 0) {
                *error = Errno("cannot move " + f->target + " back");
                ok = false;
            }
        } else if (!f->existed && !Exists(stagingFd, f->staged)) {
            if (::unlinkat(pfd.get(), leaf.c_str(), 0) != 0 && errno != ENOENT) {
                *error = Errno("cannot remove the new " + f->target);
                ok = false;
            }
        }
    }
    for (auto d = j.dirs.rbegin(); d != j.dirs.rend(); ++d) {
        const auto [parent, leaf] = SplitTarget(*d);
        const Fd pfd(OpenFolder(folderFd, parent));
        // A folder something else now lives in stays.
        if (pfd.ok() && ::unlinkat(pfd.get(), leaf.c_str(), AT_REMOVEDIR) == 0) parents.insert(parent);
    }
    if (!ok) return false;
    for (const std::string& p : parents) SyncFolder(folderFd, p, {});
    ::fsync(stagingFd);
    if (::unlinkat(stagingFd, kInstallJournalName, 0) != 0 && errno != ENOENT) {
        *error = Errno("cannot remove the install journal");
        return false;
    }
    ::fsync(stagingFd);
    return true;
}

// Completes a committed journal: the version recorded, the backups and the journal removed.
bool Finish(const std::filesystem::path& folder, int stagingFd, const Journal& j, const InstallFaultSeam& seam,
            std::string* error) {
    if (!Step(seam, InstallStep::Write) || !WriteInstalledVersion(folder, j.version)) {
        *error = Errno("cannot record version " + std::to_string(j.version) + " in " + SettingsPath(folder).string());
        return false;
    }
    for (const JournalFile& f : j.files) ::unlinkat(stagingFd, f.backup.c_str(), 0);
    if (::unlinkat(stagingFd, kInstallJournalName, 0) != 0 && errno != ENOENT) {
        *error = Errno("cannot remove the install journal");
        return false;
    }
    ::fsync(stagingFd);
    return true;
}

}  // namespace

std::string FoldedName(std::string_view target) {
    std::string folded(target);
    for (char& c : folded) c = platform::text::AsciiToLower(c);
    return folded;
}

bool CheckInstallTargets(const std::vector<std::string>& targets, std::string* error) {
    // The game finds loose files whatever the ASCII case of their names, so names that differ only
    // in case are one file to it: compared folded.
    std::set<std::string> seen;
    for (const std::string& t : targets) {
        if (!IsTarget(t)) {
            *error = "\"" + Printable(t) + "\" is not a file the update may write";
            return false;
        }
        if (!seen.insert(FoldedName(t)).second) {
            *error = "\"" + Printable(t) + "\" comes twice in the update";
            return false;
        }
    }
    // A file may not stand where another needs a folder.
    for (const std::string& t : targets) {
        const std::string folded = FoldedName(t);
        for (std::size_t slash = t.find('/'); slash != std::string::npos; slash = t.find('/', slash + 1)) {
            if (seen.count(folded.substr(0, slash)) != 0) {
                *error = "\"" + Printable(t.substr(0, slash)) + "\" is both a file and a folder of the update";
                return false;
            }
        }
    }
    return true;
}

bool InstallStagedFiles(StagingFolder& staging, const std::vector<InstallItem>& items, std::int32_t version,
                        std::string* error, const InstallFaultSeam& seam) {
    std::vector<std::string> targets;
    for (const InstallItem& item : items) targets.push_back(item.target);
    if (!CheckInstallTargets(targets, error) || !staging.Open(error)) return false;
    const int folderFd = staging.ProgramFolderFd();
    const int stagingFd = staging.DirFd();
    // Files go where the game looks for them: over an existing file whatever the case of its name.
    // Only ASCII case changes, so the checked names stay fit.
    std::vector<InstallItem> spelled = items;
    std::map<std::string, std::string> made;
    for (InstallItem& item : spelled) item.target = GameSpelling(folderFd, item.target, made);
    if (Exists(stagingFd, kInstallJournalName)) {
        *error = "an earlier installation is not finished";
        return false;
    }

    // What is there now: missing folders, replaced files and their modes. Nothing changes yet.
    Journal j;
    j.version = version;
    std::set<std::string> missing;
    for (const InstallItem& item : spelled) {
        const auto [parent, leaf] = SplitTarget(item.target);
        for (std::size_t end = 0; !parent.empty() && end != std::string::npos;) {
            end = parent.find('/', end + 1);
            const std::string prefix = parent.substr(0, end);
            if (missing.count(prefix) != 0) continue;
            const Fd fd(OpenFolder(folderFd, prefix));
            if (fd.ok()) continue;
            if (errno != ENOENT) {
                *error = Errno("\"" + Printable(prefix) + "\" is not a folder beneath the program folder");
                return false;
            }
            missing.insert(prefix);
            j.dirs.push_back(prefix);
        }
        JournalFile f{false, item.staged, staging.UniqueName(".backup"), item.target};
        mode_t mode = 0644;
        if (missing.count(parent) == 0) {
            const Fd pfd(OpenFolder(folderFd, parent));
            struct stat st {};
            if (!pfd.ok()) {
                *error = Errno("cannot open the folder of " + Printable(item.target));
                return false;
            }
            if (::fstatat(pfd.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
                    *error = "\"" + Printable(item.target) + "\" is not a file";
                    return false;
                }
                f.existed = true;
                if (S_ISREG(st.st_mode)) mode = st.st_mode & 0777;
            } else if (errno != ENOENT) {
                *error = Errno("cannot look at " + Printable(item.target));
                return false;
            }
        }
        const Fd staged(staging.OpenRead(item.staged));
        if (!staged.ok() || ::fchmod(staged.get(), mode) != 0 || !SyncFd(staged.get(), seam)) {
            *error = Errno("cannot prepare the new " + Printable(item.target));
            return false;
        }
        j.files.push_back(std::move(f));
    }
    if (!SyncFd(stagingFd, seam)) {
        *error = Errno("cannot sync the staging folder");
        return false;
    }
    if (!WriteJournal(stagingFd, j, seam, error)) {
        // Nothing has moved: a journal that did reach its name goes again.
        ::unlinkat(stagingFd, kInstallJournalName, 0);
        return false;
    }

    // From here every failure rolls back from the journal.
    auto rollBack = [&](const std::string& why) {
        *error = why;
        std::string rollbackError;
        if (!RollBack(folderFd, stagingFd, j, &rollbackError))
            *error += "; rolling back failed (" + rollbackError + "): the next start finishes it";
        return false;
    };
    for (const std::string& d : j.dirs) {
        const auto [parent, leaf] = SplitTarget(d);
        const Fd pfd(OpenFolder(folderFd, parent));
        if (!pfd.ok() || !Step(seam, InstallStep::Write) || ::mkdirat(pfd.get(), leaf.c_str(), 0755) != 0)
            return rollBack(Errno("cannot make the folder " + Printable(d)));
    }
    std::set<std::string> parents;
    for (const JournalFile& f : j.files) {
        const auto [parent, leaf] = SplitTarget(f.target);
        parents.insert(parent);
        const Fd pfd(OpenFolder(folderFd, parent));
        if (!pfd.ok()) return rollBack(Errno("cannot open the folder of " + Printable(f.target)));
        if (f.existed && (!Step(seam, InstallStep::Rename) ||
                          RenameNoReplace(pfd.get(), leaf.c_str(), stagingFd, f.backup.c_str()) != 0))
            return rollBack(Errno("cannot move the old " + Printable(f.target) + " aside"));
        if (!Step(seam, InstallStep::Rename) || ::renameat(stagingFd, f.staged.c_str(), pfd.get(), leaf.c_str()) != 0)
            return rollBack(Errno("cannot put " + Printable(f.target) + " in place"));
    }
    for (const std::string& p : parents) {
        if (!SyncFolder(folderFd, p, seam)) return rollBack(Errno("cannot sync the folder of the new files"));
    }
    if (!SyncFd(stagingFd, seam)) return rollBack(Errno("cannot sync the staging folder"));
    j.committed = true;
    std::string journalError;
    if (!WriteJournal(stagingFd, j, seam, &journalError)) return rollBack(journalError);

    // Committed: the new files stay whatever follows.
    std::string finishError;
    if (!Finish(staging.Folder(), stagingFd, j, seam, &finishError))
        platform::log::Write("updater: the update is in place; %s (the next start completes it)", finishError.c_str());
    return true;
}

bool ReadsAsInstallJournal(std::string_view text, std::string* error) {
    Journal j;
    return ParseJournal(text, &j, error);
}

RecoveryOutcome RecoverInstall(const std::filesystem::path& folder, std::string* error) {
    // A settings write killed before its rename leaves its temporary file beside config.ini.
    if (const int removed = platform::fs::RemoveTemporariesOf(SettingsPath(folder).string()); removed > 0)
        platform::log::Write("config.ini: removed %d temporary file(s) of an interrupted write", removed);
    StagingFolder staging(folder);
    if (!staging.OpenIfPresent(error)) {
        if (error->empty()) return RecoveryOutcome::Nothing;
        return staging.TakenByOther() ? RecoveryOutcome::Blocked : RecoveryOutcome::Failed;
    }
    RecoveryOutcome outcome = RecoveryOutcome::Nothing;
    if (Exists(staging.DirFd(), kInstallJournalName)) {
        const std::optional<std::string> text = ReadJournalText(staging.DirFd(), error);
        Journal j;
        if (!text || !ParseJournal(*text, &j, error)) return RecoveryOutcome::Failed;
        if (j.committed) {
            if (!Finish(folder, staging.DirFd(), j, {}, error)) return RecoveryOutcome::Failed;
            outcome = RecoveryOutcome::Finished;
        } else {
            if (!RollBack(staging.ProgramFolderFd(), staging.DirFd(), j, error)) return RecoveryOutcome::Failed;
            outcome = RecoveryOutcome::RolledBack;
        }
    }
    // Under the lock nothing else uses the folder: whatever an earlier run left goes.
    staging.RemoveStale();
    staging.RemoveFolderIfEmpty();
    return outcome;
}

}  // namespace updater
