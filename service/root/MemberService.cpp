#include "root/MemberService.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/InstallSettings.h"
#include "app/SettingsCheck.h"
#include "member/VexdrvApi.h"
#include "member/VexdrvRfMember.h"

namespace vexa {

namespace {

bool refuse(StartProblem *problem, StartProblem::Kind kind, std::string detail, std::string line = {}) {
  if (problem) {
    problem->kind = kind;
    problem->line = line.empty() ? "VexaMember: " + detail : std::move(line);
    problem->detail = std::move(detail);
  }
  return false;
}

// 0 when a file can be made in `dir`, else why not (errno); tried by making
// one, which is what the service will do there.
int unwritableReason(const std::filesystem::path &dir) {
  std::string probe = (dir / ".write-check.XXXXXX").string();
  const int fd = ::mkstemp(probe.data());
  if (fd < 0) return errno;
  ::close(fd);
  ::unlink(probe.c_str());
  return 0;
}

}  // namespace

bool checkDataFolder(const std::filesystem::path &dir, StartProblem *problem) {
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec))
    return refuse(problem, StartProblem::Kind::DataFolderMissing,
                  "data folder " + dir.string() + " does not exist");
  // The log, Client.db and saved settings all go there: a folder that takes
  // no file would lose every one of them, so the desk hears it now.
  if (const int error = unwritableReason(dir); error != 0)
    return refuse(problem, StartProblem::Kind::DataFolderUnwritable,
                  "data folder " + dir.string() + " is not writable: " + std::strerror(error));
  return true;
}

MemberService::MemberService(Key, const std::filesystem::path &dataDir) : guard_(dataDir) {}

std::unique_ptr<MemberService> MemberService::assemble(const MemberStart &start, StartProblem *problem) {
  using Kind = StartProblem::Kind;
  if (!checkDataFolder(start.dataDir, problem)) return nullptr;
  // Card text is in this code page; without its converter every read would
  // answer "????????" and every write would fail for a misleading reason.
  if (const std::string missing = missingTextConversion(start.cardCodePage); !missing.empty()) {
    refuse(problem, Kind::TextConversionMissing, missing);
    return nullptr;
  }
  std::string error;
  InstallProblem why = InstallProblem::None;
  auto install = InstallSettings::find(start.dataDir, start.systemInstallFile, &error, &why);
  if (!install) {
    refuse(problem, Kind::InstallSettings, error);
    if (problem) problem->install = why;
    return nullptr;
  }
  const std::filesystem::path optionFile = start.dataDir / ServiceCore::kOptionFile;
  if (const auto wrong = optionFileProblems(optionFile); !wrong.empty()) {
    std::string text;
    for (const std::string &w : wrong) text += (text.empty() ? "" : "; ") + w;
    refuse(problem, Kind::Settings, "Option.ini " + optionFile.string() + ": " + text);
    return nullptr;
  }
  auto service = std::make_unique<MemberService>(Key{}, start.dataDir);
  if (service->guard_.state() == InstanceGuard::State::Failed) {
    refuse(problem, Kind::InstanceLockFailed, "cannot take the instance lock", "创建互斥对象失败!");
    return nullptr;
  }
  if (service->guard_.state() == InstanceGuard::State::AlreadyRunning) {
    refuse(problem, Kind::AlreadyRunning, "already running on this data folder", "程序已经在运行!");
    return nullptr;
  }
  // Settings, log, system settings, record store.
  service->core_ =
      std::make_unique<ServiceCore>(start.dataDir, *install, service->clock_, InterfaceMode::Member);
  ServiceCore &core = *service->core_;
  auto reader = std::make_unique<VexdrvRfMember>(core.option(), core.log(), std::make_unique<VexdrvLibrary>(),
                                                 install->memberKey, install->pinPadKey);
  reader->checkReader();  // a reader check; its outcome is only logged
  service->reader_ = reader.get();
  core.installMemberDevice(std::move(reader));
  return service;
}

MemberService::~MemberService() {
  stop();
  if (reader_) reader_->forgetHandle();
}

bool MemberService::listen(StartProblem *problem, int port) {
  server_ = core_->createListener();
  std::string error;
  if (server_->start(&error, port)) return true;
  server_.reset();
  return refuse(problem, StartProblem::Kind::Listen, error);
}

void MemberService::stop() {
  if (server_) {
    server_->stop();
    server_.reset();
  }
}

}  // namespace vexa
