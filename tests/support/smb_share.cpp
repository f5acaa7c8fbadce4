/*
 * Brings up a private smbd and two smbnetfs clients of its one share, and takes them down again.
 * The constructor writes smb.conf, stores a fresh password for root, starts the server and then
 * the mounts, and returns once both show the shared folder. Each step needs the one before it:
 * smbpasswd finds its database through smb.conf, and the clients log in with the stored password.
 * Teardown goes the other way, mounts before server.
 */
#include "support/smb_share.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace tarno::fixture {

namespace fs = std::filesystem;

namespace {

constexpr const char* Smbd = "/usr/sbin/smbd";
constexpr const char* Smbpasswd = "/usr/bin/smbpasswd";
constexpr const char* ShareName = "board";

// Sixteen hexadecimal digits, so the password needs no escaping in the quoted auth line or in
// smbpasswd's input.
std::string MadePassword() {
    std::random_device source;
    std::string password;
    for (int i = 0; i < 16; ++i) password += "0123456789abcdef"[source() % 16];
    return password;
}

// Gives root `password` in the password database of `config`.
void SetPassword(const fs::path& config, const std::string& password) {
    // popen in "w" mode gives access to the command's input alone, so its output goes to a file
    // that the exception below can quote.
    const fs::path said = config.string() + ".smbpasswd";
    const std::string command =
        std::string(Smbpasswd) + " -c '" + config.string() + "' -a -s root >'" + said.string() + "' 2>&1";
    FILE* input = ::popen(command.c_str(), "w");
    if (input == nullptr) throw std::runtime_error("smbpasswd could not be started");
    // With -s smbpasswd reads the new password and its confirmation from standard input, one line
    // each.
    const std::string twice = password + "\n" + password + "\n";
    std::fwrite(twice.data(), 1, twice.size(), input);
    // pclose waits for the command to end, so the output file is complete when it is read here.
    if (::pclose(input) != 0) {
        std::ifstream text(said);
        throw std::runtime_error("smbpasswd could not set the password: " +
                                 std::string(std::istreambuf_iterator<char>(text), {}));
    }
}

// smbnetfs reads its configuration and the client's smb.conf from ~/.smb.
void WriteClientConfiguration(const fs::path& home, const std::string& password) {
    fs::create_directories(home / ".smb");
    // The temporary stream closes at the end of the statement, so the file is written out before
    // anything reads it.
    std::ofstream(home / ".smb" / "smb.conf") << "[global]\n  client min protocol = SMB2\n";
    const fs::path config = home / ".smb" / "smbnetfs.conf";
    std::ofstream(config) << "auth \"127.0.0.1\" \"root\" \"" << password
                          << "\"\nsmb_query_browsers \"false\"\nshow_hidden_hosts \"true\"\n";
    // The file holds the password as plain text, so access is cut to its owner.
    fs::permissions(config, fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace

std::optional<std::string> SmbShare::Unavailable() {
    // The first thing found missing is the one reported; an empty result means that every check
    // passed.
    if (auto reason = MountsUnavailable({"smbnetfs"}, true)) return reason;
    if (::access(Smbd, X_OK) != 0) return std::string(Smbd) + " is not installed (samba)";
    if (::access(Smbpasswd, X_OK) != 0) return std::string(Smbpasswd) + " is not installed (samba-common-bin)";
    return std::nullopt;
}

SmbShare::SmbShare(const fs::path& folder, const fs::path& work) {
    const fs::path dir = work / "smbd";
    // Its state in folders of its own, none of the machine's.
    constexpr std::array<std::pair<const char*, const char*>, 6> Folders{{{"private dir", "private"},
                                                                          {"lock directory", "lock"},
                                                                          {"state directory", "state"},
                                                                          {"cache directory", "cache"},
                                                                          {"pid directory", "pid"},
                                                                          {"ncalrpc dir", "ncalrpc"}}};
    // Chosen before the configuration is written, because smb.conf, the server start and the path
    // inside the mounts must all name the same port.
    const unsigned short port = SparePort();
    const fs::path config = dir / "smb.conf";
    const std::string log = (dir / "smbd.log").string();
    fs::create_directories(dir);
    {
        // This block closes the stream, so smbpasswd and smbd find the whole configuration on
        // disk.
        std::ofstream text(config);
        text << "[global]\n  interfaces = 127.0.0.1\n  bind interfaces only = yes\n  smb ports = " << port
             << "\n  disable netbios = yes\n  server role = standalone server\n  server min protocol = SMB2\n"
                "  load printers = no\n  printcap name = /dev/null\n  disable spoolss = yes\n";
        for (const auto& [setting, name] : Folders) {
            fs::create_directories(dir / name);
            text << "  " << setting << " = " << (dir / name).string() << "\n";
        }
        // The database lies in the "private" folder made by the loop above; smbpasswd and smbd
        // both find it through this setting.
        text << "  passdb backend = tdbsam:" << (dir / "private" / "passdb.tdb").string() << "\n  log file = " << log
             << "\n[" << ShareName << "]\n  path = " << folder.string() << "\n  read only = no\n";
    }
    const std::string password = MadePassword();
    SetPassword(config, password);
    // --foreground keeps smbd from detaching, so the process started here remains the server that
    // StopServer has to end.
    smbd_ = StartServer({Smbd, "--foreground", "--configfile=" + config.string(), "--debuglevel=0"}, port, log);
    // smbnetfs shows the share as <mount>/<host>:<port>/<share>.
    const std::string share = "127.0.0.1:" + std::to_string(port) + "/" + ShareName;
    // Each mount gets a HOME of its own through env, so the two clients share no configuration
    // folder.
    const auto mount = [&](const char* name) {
        const fs::path home = work / (std::string(name) + ".home");
        WriteClientConfiguration(home, password);
        return std::vector<std::string>{"env",      "HOME=" + home.string(),
                                        "smbnetfs", (work / name).string(),
                                        "-o",       "config=" + (home / ".smb" / "smbnetfs.conf").string()};
    };
    try {
        first_.emplace(mount("first"), work / "first");
        second_.emplace(mount("second"), work / "second");
        firstFolder_ = first_->Point() / share;
        secondFolder_ = second_->Point() / share;
        // smbnetfs connects when the share is first looked into.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The second mount is not looked into until the first shows the share, and the 20 seconds
        // cover both.
        while (!fs::is_directory(firstFolder_) || !fs::is_directory(secondFolder_)) {
            if (std::chrono::steady_clock::now() > end)
                throw std::runtime_error("smbnetfs did not reach smbd (see " + log + ")");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    } catch (...) {
        // The destructor does not run when a constructor throws, so smbd has to be stopped here.
        // Either mount may still be empty, and resetting an empty optional does nothing.
        second_.reset();
        first_.reset();
        StopServer(smbd_);
        throw;
    }
}

SmbShare::~SmbShare() {
    // Members are destroyed only after this body, so without the explicit resets smbd would be
    // stopped while both mounts were still up.
    second_.reset();
    first_.reset();
    StopServer(smbd_);
}

}  // namespace tarno::fixture
