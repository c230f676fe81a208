#pragma once

#include <QString>

#include <cstdint>

// What the tool knows of the chips it updates. Program words: word w is image bytes 2w (low)
// and 2w + 1.

enum CHIP_KIND {
    KIND_KV8F6130 = 0,
    KIND_KV8F6150 = 1,
    KIND_KV8F6160 = 2,
    KIND_KV8F6130B = 3,
    KIND_KV8F6150B = 4,
    KIND_KV8F6160B = 5,
    KIND_KV8F61R50 = 6,
    KIND_KV8F6150C = 7,
    KIND_KV8F6147D = 8,
    KIND_KV32F739 = 9,
    KIND_KV32F729 = 10,
    KIND_KV32F719 = 11,
    KIND_KV8F61R48B = 12,
};
inline constexpr int KIND_COUNT = 13;
inline constexpr int CHIP_INFO_COUNT = 16;
inline constexpr int CHIP_NAME_COUNT = 33;
inline constexpr int DELAY_CLASS_COUNT = 5;
inline constexpr uint32_t KV8_IMAGE_SIZE = 0x8400;
inline constexpr uint32_t KV32_IMAGE_SIZE = 0x10000;

struct ChipInfo {
    uint32_t FwVersionWord;  // word index of the image's 4-byte firmware version
    uint32_t WordSumLength;  // bytes summed by WordSum16 (32-bit chips)
    uint32_t ByteSumLength;  // bytes from 0 summed by ByteSum for the verify step (8-bit chips)
    uint32_t OptionWord;     // word index of the 8 code-option bytes
    uint16_t SecurityMask;   // security bits of code-option byte 6
    uint16_t EraseRepeat;    // erase-step waits per erase progress step (32-bit chips)
    uint16_t XtalMask;       // oscillator bits of code-option byte 6
    uint16_t BlankSum;       // checksum of the erased flash
    uint16_t EraseCount;
    uint16_t PacketCount;    // data reports announced by Enable Program
    uint16_t EraseAddress;
};

struct DeviceKindEntry {
    uint16_t IspVid;
    uint16_t IspPid;
    uint8_t FwId[2];
    uint8_t FwByte2;
    uint8_t FwByte3;
    uint8_t ChipInfoBase;
    uint8_t ChipInfoIndex;
    const ::ChipInfo* ChipInfo;  // record in effect; the update procedure chooses it per device
    uint8_t* ImageBuffer;        // set by Start before every run
};

struct ChipNameEntry {
    int Kind;
    const char* Name;  // no trailing blank
};

struct DelayClass {
    int EraseStepMs;
    int PacketMs;
    int ProgressMs;
};

extern DeviceKindEntry g_DeviceKind[KIND_COUNT];
extern const ChipInfo g_ChipInfo[CHIP_INFO_COUNT];
extern const ChipNameEntry g_ChipNameToKind[CHIP_NAME_COUNT];
extern const DelayClass g_DelayClass[DELAY_CLASS_COUNT];
extern const int g_KindDelayClass[KIND_COUNT];  // delay class of each kind

extern uint8_t g_byKV8Image[KV8_IMAGE_SIZE];
extern uint8_t g_byKV32Image[KV32_IMAGE_SIZE];

// Bytes that may be read through an image pointer: the size of g_byKV8Image or g_byKV32Image,
// 0 for any other pointer.
uint32_t ImageBufferSize(const uint8_t* buffer);

uint32_t ByteSum(const uint8_t* data, uint32_t length);
uint16_t WordSum16(const uint8_t* data, uint32_t length);  // a last odd byte is not read

// Kind of the first row whose name equals `name`; trailing blanks of `name` are ignored unless
// `exact`. -1 when no row matches.
int FindChipKind(const QString& name, bool exact = false);
// The dialog's lookup: as FindChipKind, 0 when no row matches.
int LookupChipKind(QString name);

inline bool IsKv32Kind(int kind) { return kind >= 9 && kind <= 11; }
inline int ReportPayloadForKind(int kind) { return kind > 8 ? 64 : 8; }
// Restores the run-time fields of g_DeviceKind (tests).
void ResetDeviceKinds();
