// The online update: the info file's and the firmware's downloads on the download thread; the
// scan (which asks the device for its version) and the application of the downloaded file on
// the device worker.
#include <filesystem>
#include <system_error>
#include <utility>

#include "app/dlg_texts.h"
#include "app/update_dlg.h"
#include "online/download_check.h"
#include "platform/platform.h"

void CUpdateDlg::SetServerUrl(const std::string& url) {
    m_strServerUrl = url;
    while (!m_strServerUrl.empty() && m_strServerUrl.back() == '/')
        m_strServerUrl.pop_back();
}

void CUpdateDlg::SetDownloader(IDownloader& downloader) {
    m_pDownloader = &downloader;
}

void CUpdateDlg::SetSkipVersionCheck(bool skip) {
    m_bSkipVersionCheck = skip ? 1 : 0;
}

CUpdateDlg::OnlineCheck CUpdateDlg::LastOnlineCheck() const {
    CMutexLock lock(m_textMutex);
    return m_online;
}

std::string CUpdateDlg::DownloadFile() const {
    CMutexLock lock(m_textMutex);
    return m_online.scan.strDownloadFile;
}

// ---- Commands ----

void CUpdateDlg::StartInfoDownload() {
    if (AdmitJob(DeviceJob::InfoDownload) != Admission::Run)
        return;
    m_view.SetWaitCursor(true);
    StartDownloadThread([this] { DownloadFirmwareInfo(); });
    m_view.SetWaitCursor(false);
}

void CUpdateDlg::CheckForNewFirmware() {
    if (AdmitJob(DeviceJob::InfoDownload) != Admission::Run) {
        // A check of the user's own that still runs answers when it ends.
        if (!m_bCheckAnswers)
            SetInfo(TEXT_CHECK_BUSY);
        return;
    }
    m_bCheckAnswers = true;
    SetInfo(TEXT_CHECKING);
    StartInfoDownload();
    if (!m_downloading)
        AnswerCheck("");  // no thread for it: nothing is checking
}

void CUpdateDlg::AnswerCheck(const std::string& text) {
    if (std::exchange(m_bCheckAnswers, false))
        SetInfo(text);
}

namespace {

std::string OfferText(uint32_t version) {
    return Fmt("Ver %X.%X%X available", version >> 16 & 0xFF, version >> 8 & 0xFF, version & 0xFF);
}

// Why the firmware list did not arrive, in the user's terms.
const char* CheckFailure(const DownloadResult& result) {
    switch (result.status) {
        case DownloadStatus::TransferFailed:
        case DownloadStatus::Aborted:
            return TEXT_CHECK_UNREACHABLE;
        case DownloadStatus::Refused:
        case DownloadStatus::HttpError:
            return TEXT_CHECK_REFUSED;
        case DownloadStatus::TooLarge:
        case DownloadStatus::Rejected:
            return TEXT_CHECK_UNREADABLE;
        case DownloadStatus::CannotWrite:
        case DownloadStatus::Ok:
            break;
    }
    return TEXT_CHECK_NOT_SAVED;
}

// What a scan found, in the user's terms.
std::string CheckAnswer(const CUpdateDlg::OnlineCheck& check) {
    if (check.device == UsbIds{0, 0})
        return TEXT_CHECK_NO_DEVICE;
    if (check.scan.nInfoCount == 0)
        return TEXT_CHECK_UNREADABLE;  // not one usable line
    if (!check.scan.bMatched)
        return TEXT_CHECK_NOT_OFFERED;
    return check.scan.bNewFirmware ? OfferText(check.scan.dwInfoVersion) : TEXT_LATEST;
}

}  // namespace

void CUpdateDlg::StartFirmwareDownload() {
    std::string url, file;
    {
        CMutexLock lock(m_textMutex);
        url = m_online.scan.strDownloadUrl;
        file = m_online.scan.strDownloadFile;
    }
    if (url.empty() || file.empty()) {
        ReportOnlineFailure(url.empty() ? TEXT_NOTHING_OFFERED : TEXT_NO_DATA_FOLDER);
        return;
    }
    // The application that follows replaces the buffers and device ids jobs use.
    if (AdmitJob(DeviceJob::FirmwareDownload) != Admission::Run)
        return;
    StartDownloadThread([this] { DownloadFirmware(); });
}

void CUpdateDlg::StartDownloadThread(std::function<void()> body) {
    if (m_downloadThread.joinable())
        m_downloadThread.join();  // it has handed its end over already
    m_downloading = true;
    try {
        m_downloadThread = std::thread(std::move(body));
    } catch (const std::system_error&) {
        // A thread that cannot be created leaves nothing running; the command can be repeated.
        m_downloading = false;
    }
}

void CUpdateDlg::EndDownloadThread(std::function<void()> then) {
    RunOnWindowThread([this, then = std::move(then)] {
        m_downloading = false;
        if (then)
            then();
    });
}

// ---- Download thread ----

void CUpdateDlg::DownloadFirmwareInfo() {
    m_strInfoUrl = m_strServerUrl + std::string(INFO_FILE_URL_PATH);
    std::error_code ec;
    if (!m_strInfoFile.empty())
        std::filesystem::remove(PathFromUtf8(m_strInfoFile), ec);
    const DownloadResult result = Download(m_strInfoUrl, m_strInfoFile, INFO_FILE_LIMIT, {});
    if (!result.Ok()) {
        EndDownloadThread([this, why = CheckFailure(result)] { AnswerCheck(why); });
        return;
    }
    std::vector<std::string> lines;
    if (!LoadFirmwareInfo(lines)) {
        EndDownloadThread([this] { AnswerCheck(TEXT_CHECK_UNREADABLE); });
        return;
    }
    // The scan asks the attached application for its version: a job for the device.
    EndDownloadThread([this, lines = std::move(lines)] {
        PostDeviceJob(
            DeviceJob::InfoDownload, [this, lines] { ScanFirmwareInfo(lines); },
            [this] { AnswerCheck(CheckAnswer(LastOnlineCheck())); });
    });
}

bool CUpdateDlg::LoadFirmwareInfo(std::vector<std::string>& lines) {
    if (!::LoadFirmwareInfo(m_strInfoFile, lines)) {
        ReportOnlineFailure("cannot read the info file " + m_strInfoFile);
        return false;
    }
    CMutexLock lock(m_textMutex);
    m_listUpgradeFiles = lines;
    return true;
}

// Device worker.
void CUpdateDlg::ScanFirmwareInfo(const std::vector<std::string>& lines) {
    // The PID looked up is the attached application's; its version is the one compared.
    const std::optional<UsbIds> device = FindAttachedApplication();
    OnlineCheck check = LastOnlineCheck();
    check.bInfoLoaded = true;
    check.device = device.value_or(UsbIds{0, 0});
    if (device) {
        m_device.m_usDevVID = device->vid;
        m_device.m_usDevPID = device->pid;
        ::ScanFirmwareInfo(
            lines, device->pid, m_bSkipVersionCheck != 0, m_strServerUrl, m_strProgramDir,
            [this] {
                uint8_t version[3] = {0, 0, 0};
                if (m_device.IspGetVersion(MakeVersionPacket(), version) != 1)
                    version[0] = version[1] = version[2] = 0;
                return uint32_t{version[0]} << 16 | uint32_t{version[1]} << 8 | version[2];
            },
            check.scan);
    }
    {
        CMutexLock lock(m_textMutex);
        m_online = check;
    }
    if (!device) {
        DeliverOutcome({RunKind::Download, Outcome::DeviceNotAttached,
                        "no known device is attached", "attach the device and check again"});
        return;
    }
    if (check.scan.bMatched && check.scan.bNewFirmware) {
        // A newer firmware is offered: the information line says which, and the download
        // control appears.
        SetInfo(OfferText(check.scan.dwInfoVersion));
        RunOnWindowThread([this] { m_view.ShowDownloadButton(true); });
    }
    DeliverOutcome({RunKind::Download, Outcome::Completed, "", ""});
}

void CUpdateDlg::DownloadFirmware() {
    std::string url, file;
    FileExpectation expect;
    {
        CMutexLock lock(m_textMutex);
        url = m_online.scan.strDownloadUrl;
        file = m_online.scan.strDownloadFile;
        expect.ids = m_online.device;
        expect.sha256 = m_online.scan.sha256;
    }
    // The bytes are checked before they replace an earlier file of the name.
    expect.signatureChecked = SessionWillCheckSignature(m_device);
    if (!Download(url, file, FIRMWARE_FILE_LIMIT, [&expect](std::span<const uint8_t> body) {
             return FirmwareFileRefusal(body, expect);
         }).Ok()) {
        EndDownloadThread(nullptr);
        return;
    }
    EndDownloadThread([this, file] {
        // Nothing else may be using the device and the buffers when the file is applied.
        switch (AdmitJob(DeviceJob::ApplyDownload)) {
            case Admission::Run:
                PostDeviceJob(DeviceJob::ApplyDownload, [this] { ApplyDownload(); });
                break;
            case Admission::ReportBusy:
            case Admission::Drop:
            case Admission::AskAgainLater:
                ReportOnlineFailure(file + " was downloaded but not applied: the device is busy");
                break;
        }
    });
}

// Device worker.
void CUpdateDlg::ApplyDownload() {
    const std::string file = DownloadFile();
    m_bUpdateRequested = 1;
    if (Identify(file) != 1) {
        DeliverOutcome({RunKind::Download, Outcome::DeviceNotAttached,
                        "the device for " + file + " is not attached",
                        "attach the device, then open the downloaded file"});
        return;
    }
    // The download's run ends here; the update road it starts ends with its own outcome.
    DeliverOutcome({RunKind::Download, Outcome::Completed, "", ""});
    m_roadOutcomeDelivered = false;
    PrepareTargetAndWatch(file);
}

DownloadResult CUpdateDlg::Download(const std::string& url, const std::string& path,
                                    uint64_t maxBytes, const BodyCheck& check) {
    if (path.empty()) {
        ReportOnlineFailure("cannot download " + url + ": " + std::string(TEXT_NO_DATA_FOLDER));
        return {DownloadStatus::CannotWrite, TEXT_NO_DATA_FOLDER};
    }
    std::error_code ec;
    std::filesystem::create_directories(PathFromUtf8(m_strProgramDir), ec);
    CCallback callback;
    const DownloadResult result =
        m_pDownloader->DownloadToFile(url, path, maxBytes, callback, check);
    if (result.status == DownloadStatus::Rejected)
        ReportOnlineFailure("refused " + url + ": " + result.detail + "; nothing was replaced");
    else if (!result.Ok())
        ReportOnlineFailure("cannot download " + url + ": " + result.detail);
    return result;
}

void CUpdateDlg::ReportOnlineFailure(const std::string& text) {
    DeliverOutcome({RunKind::Download, Outcome::Failed, text, "try the download again"});
}
