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

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        File closing(std::move(*this));
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

}  // namespace tarno::host
