/*
 * Stores the disc's volume label in its fixed buffer, taking null as empty.
 */
#include "UdfFileList.h"

#include <cwchar>

#include "util/TextUtil.h"

void CUdfFileList::SetVolumeLabelName(const wchar_t* name) {
    if (!name) name = L"";
    CTextUtil::CopyText(m_label, 33, name, static_cast<int>(std::wcslen(name)), true, true, 0);
}
