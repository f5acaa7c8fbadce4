// ReadSetup: SETUP.GE from the GEcho directory. Checks the revision, shows the
// sysop and the system's addresses, and keeps the image for the later phases.
#include "gecho/setup_layout.hpp"
#include "host/files.hpp"
#include "run/console.hpp"
#include "run/folders.hpp"
#include "run/phases.hpp"
#include "run/run.hpp"
#include "state/state.hpp"

namespace tarno {

namespace {
constexpr std::string_view AddressIndent = "             ";  // under the first address
}  // namespace

void ReadSetup() {
    Say("Reading SETUP.GE");
    auto file = host::OpenForReading(GeDir, "SETUP.GE");
    if (!file) FailUnableToOpen("Unable to open SETUP.GE", "SETUP.GE", GeDir, "GE", file.failure.Described());
    auto& image = State.SetupImage;
    const std::size_t got = host::ReadUpTo(*file, image);
    file->Close();
    if (got < SetupLayout::ImageSize) Fail("Error reading SETUP.GE", FatalError);
    if (GetLe16(image, SetupLayout::Revision) != SetupLayout::ExpectedRevision) {
        Fail("System file revision level mismatch", FormatMismatch);
    }

    WriteText("Sysop      : ");
    WriteText(FieldText(std::span<const Byte>(image).subspan(SetupLayout::SysopName)));
    EndLine();

    for (std::size_t i = 0; i < AddressSlots; ++i) {
        State.OwnAddresses[i] = NetAddressAt(image, SetupLayout::Address(i));
    }
    WriteText("Nodenumbers: ");
    WriteAddress(State.OwnAddresses[0]);
    EndLine();
    for (std::size_t i = 1; i < AddressSlots; ++i) {
        if (State.OwnAddresses[i].Zone == 0) continue;
        WriteText(AddressIndent);
        WriteAddress(State.OwnAddresses[i]);
        EndLine();
    }
}

}  // namespace tarno
