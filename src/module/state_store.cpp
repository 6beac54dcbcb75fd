#include "state_store.h"
#include "core/file_replace.h"
#include "core/unique_fd.h"

#include "legacy_state.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kasse {

namespace {

constexpr int kOpenAttempts = 5;

std::string ErrnoText(int error)
{
    return std::strerror(error);
}

// All of `data` at `offset`; the failure is the reason alone.
Status WriteAllAt(int fd, const std::uint8_t* data, std::size_t size, off_t offset)
{
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Status::Failure(ErrnoText(errno));
        if (n == 0)
            return Status::Failure("no progress");
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
    }
    return {};
}

Status ReadAllAt(int fd, Bytes& out, std::size_t size)
{
    out.assign(size, 0);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, out.data() + done, size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Status::Failure(ErrnoText(errno));
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    out.resize(done);
    return {};
}

// The log, shared memory and journal an SQLite state file kept beside it. They go only
// once the folder holds the converted file durably: until then a power cut may bring the
// SQLite file back, which needs its log.
void RemoveSqliteLeftovers(const std::string& path)
{
    static const char* const kSuffixes[] = {"-wal", "-shm", "-journal"};
    bool any = false;
    for (const char* suffix : kSuffixes)
        any = any || ::access((path + suffix).c_str(), F_OK) == 0;
    if (!any || !FlushFolderOf(path))
        return;
    for (const char* suffix : kSuffixes)
        ::unlink((path + suffix).c_str());
}

// The state's bytes as a new file beside `path`, owner-only and locked before anybody
// can see it.
Result<StagedFile> StageStateFile(const std::string& path, const Bytes& contents)
{
    return StagedFile::Write(
        path, std::string_view(reinterpret_cast<const char*>(contents.data()), contents.size()),
        {.mode = 0600, .lock = true});
}

// Opens the file and takes its lock. When the name was given to a new file while we
// waited (a rewrite by the process that held it), the new one is opened instead.
Result<UniqueFd> OpenLocked(const std::string& path)
{
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
        if (!fd.Valid())
            return Result<UniqueFd>::Failure("cannot be opened: " + ErrnoText(errno));
        if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK)
                break;
            return Result<UniqueFd>::Failure("cannot be locked: " + ErrnoText(errno));
        }
        struct stat opened = {};
        struct stat named = {};
        if (::fstat(fd.Get(), &opened) == 0 && ::stat(path.c_str(), &named) == 0 &&
            opened.st_dev == named.st_dev && opened.st_ino == named.st_ino)
            return fd;
    }
    return Result<UniqueFd>::Failure("in use by another process (is zem-card serve running on it?)");
}

std::string RealPath(const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

// A new file's bytes, slots just large enough for the state, and how it reads back.
Result<Bytes> WholeFile(const ModuleState& state, DecodedState& decoded)
{
    using R = Result<Bytes>;
    Result<Bytes> slot = EncodeStateSlot(state, 0, {});
    if (!slot)
        return R::FailureOf(slot);
    const std::size_t slotSize = StateSlotSizeFor(slot->size());
    if (slotSize == 0)
        return R::Failure("the state is larger than the state file can hold");
    Result<Bytes> identity = EncodeIdentityBlock(state, slotSize);
    if (!identity)
        return R::FailureOf(identity);
    Result<Bytes> contents = EncodeStateFile(*identity, slotSize, state);
    if (!contents)
        return contents;
    // Never write a file that would not read back.
    ModuleState check;
    Result<DecodedState> reread = DecodeStateFile(*contents, check);
    if (!reread)
        return R::FailureOf(reread);
    decoded = std::move(reread).value();
    return contents;
}

} // namespace

class StateStore::File
{
public:
    explicit File(UniqueFd fd) : m_fd(std::move(fd)) {}

    Status WriteAt(const Bytes& data, std::size_t offset)
    {
        return WriteAllAt(m_fd.Get(), data.data(), data.size(), static_cast<off_t>(offset));
    }
    Status Flush()
    {
        if (::fdatasync(m_fd.Get()) != 0)
            return Status::Failure(ErrnoText(errno));
        return {};
    }
    // True while `path` still names this file.
    bool IsNamed(const std::string& path) const
    {
        struct stat mine = {};
        struct stat named = {};
        return ::fstat(m_fd.Get(), &mine) == 0 && ::stat(path.c_str(), &named) == 0 &&
               mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
    }

private:
    UniqueFd m_fd;
};

StateStore::StateStore(std::string path, std::string realPath, std::unique_ptr<File> file,
                       DecodedState decoded)
    : m_path(std::move(path)), m_realPath(std::move(realPath)), m_file(std::move(file)),
      m_layout(std::move(decoded.layout)), m_identityBlock(std::move(decoded.identityBlock)),
      m_slot(decoded.slot), m_saveNumber(decoded.saveNumber)
{
}

StateStore::~StateStore()
{
    std::fill(m_identityBlock.begin(), m_identityBlock.end(), std::uint8_t{0});
}

Result<std::unique_ptr<StateStore>> StateStore::Create(const std::string& path, const ModuleState& state)
{
    using R = Result<std::unique_ptr<StateStore>>;
    struct stat info = {};
    if (::lstat(path.c_str(), &info) == 0)
        return R::Failure("state file " + path + " already exists; refusing to overwrite it");

    DecodedState decoded;
    Result<Bytes> contents = WholeFile(state, decoded);
    if (!contents)
        return R::Failure("state file " + path + " cannot be written: " + contents.error(), contents.local());

    Result<StagedFile> file = StageStateFile(path, *contents);
    if (!file)
        return R::Failure("state file " + path + " cannot be created: " + file.error(), file.local());
    bool exists = false;
    if (Status linked = file.value().Link(exists); !linked) {
        if (exists)
            return R::Failure("state file " + path + " already exists; refusing to overwrite it");
        if (file->Placed())
            ::unlink(path.c_str());
        return R::Failure("state file " + path + " cannot be created: " + linked.error(), linked.local());
    }
    return std::unique_ptr<StateStore>(new StateStore(
        path, RealPath(path), std::make_unique<File>(file.value().TakeFd()), std::move(decoded)));
}

Result<std::unique_ptr<StateStore>> StateStore::Open(const std::string& path, ModuleState& state,
                                                     const StateCheck& check)
{
    using R = Result<std::unique_ptr<StateStore>>;
    auto fail = [&path](const std::string& why) { return R::Failure("state file " + path + ": " + why); };
    struct stat info = {};
    if (::stat(path.c_str(), &info) != 0)
        return R::Failure("state file " + path + " cannot be opened: " + ErrnoText(errno));
    if (!S_ISREG(info.st_mode))
        return R::Failure("state file " + path + " is not a regular file");

    const std::string realPath = RealPath(path);
    Result<UniqueFd> fd = OpenLocked(realPath);
    if (!fd)
        return fail(fd.error());
    struct stat opened = {};
    if (::fstat(fd->Get(), &opened) != 0)
        return fail("cannot be read: " + ErrnoText(errno));
    if (opened.st_size == 0)
        return fail("not a module state file (the file is empty)");

    const auto largest = static_cast<off_t>(kStateBlock + 2 * kMaxStateSlot);
    Bytes bytes;
    if (Status read =
            ReadAllAt(fd->Get(), bytes, static_cast<std::size_t>(std::min(opened.st_size, largest + 1)));
        !read)
        return fail("cannot be read: " + read.error());

    ModuleState read;
    if (HasLegacyStateMagic(bytes)) {
        std::fill(bytes.begin(), bytes.end(), std::uint8_t{0});
        if (Status legacy = ReadLegacyState(realPath, read); !legacy)
            return fail(legacy.error());
        if (check) {
            if (Status accepted = check(read); !accepted)
                return fail(accepted.error());
        }
        // The SQLite file is replaced only by a new file already on the disk.
        DecodedState decoded;
        Result<Bytes> contents = WholeFile(read, decoded);
        if (!contents)
            return fail("cannot be converted to the new format: " + contents.error());
        Result<StagedFile> file = StageStateFile(realPath, *contents);
        if (!file)
            return fail("cannot be converted to the new format: " + file.error());
        // Not durable in the folder, the new file may give way to the old one at a power
        // cut; nothing may be counted in it until then.
        if (Status replaced = file.value().Replace(); !replaced)
            return fail("cannot be converted to the new format: " + replaced.error());
        RemoveSqliteLeftovers(realPath);
        state = std::move(read);
        return std::unique_ptr<StateStore>(new StateStore(
            path, realPath, std::make_unique<File>(file.value().TakeFd()), std::move(decoded)));
    }

    if (!HasStateFileMagic(bytes))
        return fail("not a module state file");
    Result<DecodedState> decoded = DecodeStateFile(bytes, read);
    std::fill(bytes.begin(), bytes.end(), std::uint8_t{0});
    if (!decoded)
        return fail(decoded.error());
    if (check) {
        if (Status accepted = check(read); !accepted)
            return fail(accepted.error());
    }
    // Left by a conversion that a crash cut off after the new file was in place.
    RemoveSqliteLeftovers(realPath);
    state = std::move(read);
    return std::unique_ptr<StateStore>(new StateStore(
        path, realPath, std::make_unique<File>(std::move(fd).value()), std::move(decoded).value()));
}

Status StateStore::Save(const ModuleState& state)
{
    // After a rewrite whose folder flush failed, a power cut could bring the old file back:
    // no save counts until the folder is flushed.
    if (m_folderPending) {
        if (Status synced = FlushFolderOf(m_realPath); !synced)
            return Status::Failure("state file " + m_path + ": " + synced.error(), synced.local());
        m_folderPending = false;
    }
    Result<Bytes> slot = EncodeStateSlot(state, m_saveNumber + 1, m_layout.identityDigest);
    if (!slot)
        return Status::Failure("state file " + m_path + ": " + slot.error(), slot.local());
    if (slot->size() > m_layout.slotSize)
        return Grow(state, slot->size());
    // The whole slot is written each time, so a save after a failed flush never counts on
    // pages the failure may have dropped.
    const int target = 1 - m_slot;
    if (Status written = m_file->WriteAt(*slot, m_layout.SlotOffset(target)); !written)
        return Status::Failure("state file " + m_path + " cannot be written: " + written.error(),
                               written.local());
    if (Status flushed = m_file->Flush(); !flushed)
        return Status::Failure("state file " + m_path + " cannot be flushed: " + flushed.error(),
                               flushed.local());
    m_slot = target;
    ++m_saveNumber;
    return {};
}

Status StateStore::Grow(const ModuleState& state, std::size_t needed)
{
    const std::size_t slotSize = StateSlotSizeFor(needed, m_layout.slotSize * 2);
    if (slotSize == 0)
        return Status::Failure("state file " + m_path + ": the state is larger than the file can hold");
    Result<Bytes> identity = WithSlotSize(m_identityBlock, slotSize);
    if (!identity)
        return Status::Failure("state file " + m_path + ": " + identity.error(), identity.local());
    Result<Bytes> contents = EncodeStateFile(*identity, slotSize, state);
    if (!contents)
        return Status::Failure("state file " + m_path + ": " + contents.error(), contents.local());
    ModuleState check;
    Result<DecodedState> decoded = DecodeStateFile(*contents, check);
    if (!decoded)
        return Status::Failure("state file " + m_path + ": " + decoded.error(), decoded.local());

    // Renamed over a name that another file has taken since (a module set aside and a new
    // one made), the rewrite would replace that file.
    if (!m_file->IsNamed(m_realPath))
        return Status::Failure("state file " + m_path +
                               " cannot be enlarged: its name no longer leads to it");
    Result<StagedFile> file = StageStateFile(m_realPath, *contents);
    if (!file)
        return Status::Failure("state file " + m_path + " cannot be enlarged: " + file.error(), file.local());
    const Status replaced = file.value().Replace();
    if (file->Placed()) {
        // From the rename on, the name holds the new file: later saves must go there.
        m_file = std::make_unique<File>(file.value().TakeFd());
        m_layout = decoded->layout;
        std::fill(m_identityBlock.begin(), m_identityBlock.end(), std::uint8_t{0});
        m_identityBlock = std::move(identity).value();
        m_slot = decoded->slot;
        m_saveNumber = decoded->saveNumber;
        m_folderPending = !replaced;
    }
    if (!replaced)
        return Status::Failure("state file " + m_path + " cannot be enlarged: " + replaced.error(),
                               replaced.local());
    return {};
}

} // namespace kasse
