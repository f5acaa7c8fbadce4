// The parts of file handling that are the same on every host: DOS path
// texts, case matching of file names and the fault-injection seam.
#include "host/files.hpp"

#include <algorithm>

#include "host/interrupt.hpp"

namespace tarno::host {

namespace {
FaultPlan plannedFault;
long operationsSoFar = 0;
FileOperationObserver observer = nullptr;
FileSystemTraits simulated;
}  // namespace

void SimulateFileSystemForTesting(const FileSystemTraits& traits) { simulated = traits; }

const FileSystemTraits& SimulatedFileSystem() { return simulated; }

void InjectFault(FaultPlan plan) {
    plannedFault = plan;
    operationsSoFar = 0;
}

long FileOperationsSoFar() { return operationsSoFar; }

void ObserveFileOperations(FileOperationObserver newObserver) { observer = newObserver; }

int CountFileOperation(FileOperation operation, std::string_view path) {
    ++operationsSoFar;
    if (observer != nullptr) observer(operation, path);
    if (plannedFault.failAt == 0 || operationsSoFar != plannedFault.failAt) return 0;
    if (plannedFault.interruptInstead) {
        RaiseInterrupt();
        return 0;
    }
    return plannedFault.hostError;
}

std::string DosDirectory(std::string_view value) {
    std::string dir(value);
    if (!EndsInSeparator(dir)) dir += '\\';
    return dir;
}

// What ends the directory part of a host path.
#ifdef _WIN32
constexpr std::string_view PathSeparators = "\\/:";
#else
constexpr std::string_view PathSeparators = "/";
#endif

std::string DirectoryOf(const std::string& hostPath) {
    const std::size_t cut = hostPath.find_last_of(PathSeparators);
    return cut == std::string::npos ? std::string() : hostPath.substr(0, cut + 1);
}

std::string NameOf(const std::string& hostPath) {
    const std::size_t cut = hostPath.find_last_of(PathSeparators);
    return cut == std::string::npos ? hostPath : hostPath.substr(cut + 1);
}

ReplaceTarget ResolveTarget(std::string_view dosDirectory, std::string_view fileName) {
    ReplaceTarget target;
    const auto existing = FindExisting(dosDirectory, fileName);
    target.namedPath = existing ? *existing : HostPath(dosDirectory, fileName);
    target.path = target.namedPath;
    if (!existing) return target;
    target.exists = true;
    FollowLinks(target);
    return target;
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        File closing(std::move(*this));
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

}  // namespace tarno::host
