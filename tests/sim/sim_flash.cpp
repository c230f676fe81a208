// The simulated flash: what a test presets, the code option in it, erases and the checksums the
// boot code reports over it.
#include "sim_device.h"

#include <algorithm>

namespace sim {

// At most the chip's boot-area length is copied to the start of flash. Shorter input leaves the
// rest of the boot area as it was, and longer input is cut off.
void SimDevice::setBootArea(const std::vector<uint8_t>& bytes)
{
    std::lock_guard lock(m_mutex);
    const size_t n = std::min<size_t>(bytes.size(), chip().bootAreaLength);
    std::copy_n(bytes.begin(), n, m_flash.begin());
}

uint32_t SimDevice::bootAreaLength() const
{
    return chip().bootAreaLength;
}

// An offset at or past the end writes nothing, and bytes that run past the end are dropped: at
// offset size-4, only 4 of 10 bytes land.
void SimDevice::setFlash(uint32_t offset, const std::vector<uint8_t>& bytes)
{
    std::lock_guard lock(m_mutex);
    if (offset >= m_flash.size())
        return;
    const size_t n = std::min<size_t>(bytes.size(), m_flash.size() - offset);
    std::copy_n(bytes.begin(), n, m_flash.begin() + offset);
}

void SimDevice::fillFlash(uint8_t value)
{
    std::lock_guard lock(m_mutex);
    std::fill(m_flash.begin(), m_flash.end(), value);
}

// Writes at the current variant's option offset, at most optionLength() bytes. With the Wide
// command set that length is 0, so nothing is written.
void SimDevice::setCodeOption(const std::vector<uint8_t>& bytes)
{
    std::lock_guard lock(m_mutex);
    const uint32_t offset = optionOffset();
    const size_t n = std::min<size_t>(bytes.size(), optionLength());
    std::copy_n(bytes.begin(), n, m_flash.begin() + offset);
}

// The inner optionOffset and optionLength take no lock, so these public wrappers take m_mutex
// around them.
uint32_t SimDevice::codeOptionOffset() const
{
    std::lock_guard lock(m_mutex);
    return optionOffset();
}

uint32_t SimDevice::codeOptionLength() const
{
    std::lock_guard lock(m_mutex);
    return optionLength();
}

// Empty when offset is at or past the end; otherwise length is clipped. For a 0x10000-byte flash,
// offset 0xFFF0 with length 0x40 gives 16 bytes.
std::vector<uint8_t> SimDevice::flash(uint32_t offset, uint32_t length) const
{
    std::lock_guard lock(m_mutex);
    if (offset >= m_flash.size())
        return {};
    const size_t n = std::min<size_t>(length, m_flash.size() - offset);
    return std::vector<uint8_t>(m_flash.begin() + offset, m_flash.begin() + offset + n);
}

std::vector<uint8_t> SimDevice::codeOption() const
{
    std::lock_guard lock(m_mutex);
    const uint32_t offset = optionOffset();
    return std::vector<uint8_t>(m_flash.begin() + offset, m_flash.begin() + offset + optionLength());
}

// ---- inner working (m_mutex held) ----

void SimDevice::fillOptionBlank()
{
    // The Wide command set has no option cells to blank.
    if (chip().commandSet == CommandSet::Wide)
        return;
    // Every variant's option cells, so that a later variant change still finds FF there.
    for (int v = 0; v < chip().variantCount; ++v) {
        const SimChipVariant& g = chip().variants[v];
        // With optionPageWord, the option is the last 16 bytes of the page starting at byte
        // 2*optionPageWord. Otherwise it is 8 bytes at byte 2*optionWord. Word addresses are
        // doubled to get byte offsets.
        const uint32_t offset = g.optionPageWord ? 2 * g.optionPageWord + kPageSize - 16 : 2 * g.optionWord;
        const uint32_t length = g.optionPageWord ? 16 : 8;
        std::fill_n(m_flash.begin() + offset, length, 0xFF);
    }
}

uint32_t SimDevice::optionOffset() const
{
    // Uses the same rule as fillOptionBlank, but only for the current variant's geometry.
    const SimChipVariant& g = geometry();
    if (g.optionPageWord)
        return 2 * g.optionPageWord + kPageSize - 16;
    return 2 * g.optionWord;
}

uint32_t SimDevice::optionLength() const
{
    // A length of 0 here makes codeOption() empty and setCodeOption() a no-op for the Wide set.
    if (chip().commandSet == CommandSet::Wide)
        return 0;
    return geometry().optionPageWord ? 16 : 8;
}

bool SimDevice::erase(uint32_t wordAddress, uint32_t count)
{
    const SimChipVariant& g = geometry();
    // Word address 0 means a chip erase, and its count must equal the variant's eraseCount. On a
    // mismatch the flash is left alone and false goes back to the command handler.
    if (wordAddress == 0) {
        if (count != g.eraseCount) {
            protocolError(hexText("chip erase with count %X, the chip takes %X", count, g.eraseCount));
            return false;
        }
        // The chip erase blanks from the end of the boot area up to verifyLength, so the boot area
        // survives. m_erased makes chipSum report the blank sum.
        const uint32_t from = chip().bootAreaLength;
        std::fill(m_flash.begin() + from, m_flash.begin() + g.verifyLength, 0xFF);
        m_erased = true;
        ++m_chipErases;
        return true;
    }
    const uint32_t from = 2 * wordAddress;
    // A page erase needs a page-aligned byte address, a nonzero count and a range inside flash.
    // Word 0x200 becomes byte 0x400, and count 2 blanks 2*kPageSize bytes from there.
    if (from % kPageSize != 0 || count == 0 || from + count * kPageSize > m_flash.size()) {
        protocolError(hexText("page erase at word %X count %u", wordAddress, count));
        return false;
    }
    std::fill_n(m_flash.begin() + from, count * kPageSize, 0xFF);
    return true;
}

uint16_t SimDevice::sumOffset(SumKind kind) const
{
    uint16_t offset = 0;
    // Adds every fault of this kind, wrapping at 0x10000, so faults of 1 and 0xFFFF cancel out.
    // With no faults the offset is 0.
    for (const SumFault& fault : m_sumFaults) {
        if (fault.kind == kind)
            offset = static_cast<uint16_t>(offset + fault.offset);
    }
    return offset;
}

uint16_t SimDevice::chipSum(uint32_t wordAddress) const
{
    const SimChipVariant& g = geometry();
    // While m_erased is set, the flash is not read at all: the reply is the variant's blankSum
    // plus the Blank offsets.
    if (m_erased)
        return static_cast<uint16_t>(g.blankSum + sumOffset(SumKind::Blank));
    // The start is clamped to verifyLength, so an address past it sums an empty range. The Wide
    // set sums 16-bit words; the other sets sum bytes.
    const uint32_t from = std::min<uint32_t>(2 * wordAddress, g.verifyLength);
    const uint8_t* data = m_flash.data() + from;
    const size_t length = g.verifyLength - from;
    const uint16_t sum = chip().commandSet == CommandSet::Wide ? simWordSum16(data, length) : simByteSum16(data, length);
    return static_cast<uint16_t>(sum + sumOffset(SumKind::Verify));
}

uint16_t SimDevice::pageSum(uint32_t wordAddress) const
{
    // Start and length are clipped to the flash. An empty range counts as blank, because all_of is
    // true on it. Page sums always add bytes, whatever the command set.
    const uint32_t from = std::min<uint32_t>(2 * wordAddress, static_cast<uint32_t>(m_flash.size()));
    const uint32_t length = std::min<uint32_t>(kPageSize, static_cast<uint32_t>(m_flash.size()) - from);
    const uint8_t* data = m_flash.data() + from;
    const bool blank = std::all_of(data, data + length, [](uint8_t b) { return b == 0xFF; });
    return static_cast<uint16_t>(simByteSum16(data, length) + sumOffset(blank ? SumKind::PageBlank : SumKind::PageVerify));
}

} // namespace sim
