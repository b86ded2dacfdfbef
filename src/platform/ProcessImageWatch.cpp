// The sibling watch's bookkeeping, the same on every system; the listing itself is the system's
// (ProcessListing.h).
#include <algorithm>

#include "platform/ProcessList.h"
#include "platform/ProcessListing.h"

namespace platform {

namespace {

bool IsAsked(const std::vector<std::string>& images, const std::string& image) {
    return std::find(images.begin(), images.end(), image) != images.end();
}

}  // namespace

CProcessImageWatch::CProcessImageWatch(std::string procRoot) : m_strProcRoot(std::move(procRoot)) {}

CProcessImageWatch::~CProcessImageWatch() {
    detail::CloseProcessIdSource(m_nLoadFd);
}

std::vector<std::string> CProcessImageWatch::ImagesRunning(const std::vector<std::string>& images) {
    const std::uint64_t look = ++m_nLook;
    m_nLastReads = 0;
    // Read before a listing: a process that starts while it runs moves the id again, so the next
    // look lists once more.
    const long newest = detail::NewestProcessId(m_strProcRoot, &m_nLoadFd);
    m_bLastListed = look % kRereadEvery == 1 || look - m_nListedAt >= kListEvery || newest < 0 ||
                    newest != m_nNewestPid || AnyYoung();
    if (m_bLastListed) {
        m_nNewestPid = newest;
        ListAll(look);
    } else {
        DropEnded(images);
    }
    std::vector<std::string> names;
    for (const auto& [pid, known] : m_Known)
        if (IsAsked(images, known.strImage))
            names.push_back(known.strImage);
    return names;
}

void CProcessImageWatch::ListAll(std::uint64_t look) {
    m_nListedAt = look;
    const bool rereadAll = look % kRereadEvery == 1;
    detail::ListProcesses(m_strProcRoot, [&](long pid, const detail::ReadImageFn& readImage) {
        CKnown& known = m_Known[pid];
        if (known.nLooks < kYoungLooks || rereadAll) {
            known.strImage = readImage();
            ++m_nLastReads;
        }
        if (known.nLooks < kYoungLooks)
            ++known.nLooks;
        known.nSeenAt = look;
    });
    // A process no longer listed is gone; its id may come back as another process.
    std::erase_if(m_Known, [look](const auto& item) { return item.second.nSeenAt != look; });
}

bool CProcessImageWatch::AnyYoung() const {
    // A young process may still take its final name.
    return std::any_of(m_Known.begin(), m_Known.end(),
                       [](const auto& item) { return item.second.nLooks < kYoungLooks; });
}

void CProcessImageWatch::DropEnded(const std::vector<std::string>& images) {
    // No id was handed out since the listing, so a known id that is still there is still the
    // same process.
    std::erase_if(m_Known, [&](const auto& item) {
        return IsAsked(images, item.second.strImage) &&
               !detail::ProcessIsListed(m_strProcRoot, item.first);
    });
}

}  // namespace platform
