#include "host/staged_file.hpp"

#include <new>
#include <span>
#include <utility>

#include "host/memory.hpp"

namespace tarno::host {

namespace {

StagingMode stagingMode = StagingMode::TemporaryFile;

std::string TemporaryNameFor(const std::string& targetPath) {
    static long serial = 0;
    return targetPath + ".tarno-" + ProcessTag() + "-" + std::to_string(++serial) + ".tmp";
}

std::vector<Byte> ReadWhole(File& file) {
    std::vector<Byte> bytes(SizeInMemory(FileSize(file)));
    bytes.resize(ReadAt(file, 0, bytes));
    return bytes;
}

File CreateTemporary(StagedFile& staged) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        staged.temporaryPath = TemporaryNameFor(staged.targetPath);
        if (auto created = CreateExclusive(staged.temporaryPath)) return std::move(*created);
    }
    staged.temporaryPath.clear();
    throw IoError{AccessDenied};
}

// Replaces the target of an already-committed staged file by its previous
// contents, through a temporary file of its own.
void Restore(StagedFile& file) noexcept {
    try {
        if (!file.targetExisted) {
            RemoveFile(file.targetPath);
            return;
        }
        if (!file.previousContents) return;
        StagedFile back;
        back.targetPath = file.targetPath;
        back.temporary = CreateTemporary(back);
        // The file in place now carries the old file's permission bits.
        CopyPermissions(back.temporary, back.targetPath);
        WriteAll(back.temporary, *file.previousContents);
        Flush(back.temporary);
        back.temporary.Close();
        RenameReplacing(back.temporaryPath, back.targetPath);
        back.temporaryPath.clear();
    } catch (const IoError&) {
        // Nothing more can be done; the failure that led here is reported.
    }
}

// The previous contents for a dry run's report; a file that opened but can't
// be read is left out rather than ending a run the real run would not end.
std::optional<std::vector<Byte>> ReadForComparison(File& file) noexcept {
    try {
        return ReadWhole(file);
    } catch (const IoError&) {
        return std::nullopt;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

}  // namespace

void SetStagingMode(StagingMode mode) { stagingMode = mode; }

StagingMode CurrentStagingMode() { return stagingMode; }

StagedFile::StagedFile(StagedFile&& other) noexcept
    : targetPath(std::move(other.targetPath)),
      targetExisted(other.targetExisted),
      temporaryPath(std::exchange(other.temporaryPath, std::string())),
      temporary(std::move(other.temporary)),
      previousContents(std::move(other.previousContents)),
      inMemory(other.inMemory),
      heldContents(std::move(other.heldContents)) {}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
    if (this != &other) {
        Discard(*this);
        targetPath = std::move(other.targetPath);
        targetExisted = other.targetExisted;
        temporaryPath = std::exchange(other.temporaryPath, std::string());
        temporary = std::move(other.temporary);
        previousContents = std::move(other.previousContents);
        inMemory = other.inMemory;
        heldContents = std::move(other.heldContents);
    }
    return *this;
}

StagedFile::~StagedFile() { Discard(*this); }

StagedFile BeginStaged(std::string_view dosDirectory, std::string_view fileName, StageOptions options) {
    StagedFile staged;
    staged.inMemory = stagingMode == StagingMode::InMemory;
    if (auto existing = FindExisting(dosDirectory, fileName)) {
        staged.targetPath = *existing;
        staged.targetExisted = true;
        auto old = OpenBinary(dosDirectory, fileName);
        if (!old) throw IoError{AccessDenied, true};
        if (options.keepPreviousContents) {
            staged.previousContents = ReadWhole(*old);
        } else if (staged.inMemory) {
            staged.previousContents = ReadForComparison(*old);
        }
        old->Close();
    } else {
        staged.targetPath = HostPath(dosDirectory, fileName);
    }
    try {
        if (staged.inMemory) {
            // The name a real run would try first; the directory decides.
            CheckCreatable(TemporaryNameFor(staged.targetPath));
            return staged;
        }
        staged.temporary = CreateTemporary(staged);
    } catch (const IoError& failure) {
        throw IoError{failure.dosCode, true};
    }
    if (staged.targetExisted) CopyPermissions(staged.temporary, staged.targetPath);
    return staged;
}

void WriteStaged(StagedFile& file, std::span<const Byte> data) {
    if (file.inMemory) {
        file.heldContents.insert(file.heldContents.end(), data.begin(), data.end());
        return;
    }
    WriteAll(file.temporary, data);
}

void PutInPlace(std::span<StagedFile*> files) {
    for (StagedFile* file : files) {
        if (file->inMemory) throw IoError{InvalidHandle};  // a dry run puts nothing in place
    }
    for (StagedFile* file : files) {
        Flush(file->temporary);
        file->temporary.Close();
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        try {
            RenameReplacing(files[i]->temporaryPath, files[i]->targetPath);
        } catch (const IoError&) {
            for (std::size_t done = 0; done < i; ++done) Restore(*files[done]);
            throw;
        }
        files[i]->temporaryPath.clear();
    }
}

void Discard(StagedFile& file) noexcept {
    file.temporary = File();
    if (!file.temporaryPath.empty()) {
        RemoveQuietly(file.temporaryPath);
        file.temporaryPath.clear();
    }
}

}  // namespace tarno::host
