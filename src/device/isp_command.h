#pragma once

#include <cstdint>

// Result of every ISP command; the value also indexes the result labels of the log.
enum ISP_RETURN_CODE {
    RETURN_OUT_FAILED = 0,       // sending the command report failed
    RETURN_IN_FAILED = 1,        // reading the reply failed
    RETURN_HEADER_FAILED = 2,    // the reply did not echo bytes 0 to 3 of the command
    RETURN_SEQUENCE_FAILED = 3,  // returned by no command
    RETURN_ACK_FAILED = 4,       // the status was not the acknowledgement
    RETURN_OK = 5,
};

inline constexpr uint16_t KV_MAKER_VID = 0x7A3D;

// ISP commands carried in HID feature reports to the device selected in the access layer.
// Multi-byte values in a frame go least significant byte first. Every command returns an
// ISP_RETURN_CODE; outputs are written only on the success path of their part.
class ISP_Command {
public:
    ISP_Command();
    virtual ~ISP_Command();

    void SetVidPid(uint16_t vid, uint16_t pid);

    // Direct set, 8-byte frames.
    int GetFirmwareVersion(uint32_t* version);
    int CompareISPPassword(const uint8_t* password);  // 4 packed BCD bytes
    int SetEncryptionAlgorithm(uint8_t algorithm);
    int EnableErase(uint16_t address, uint8_t count);
    int GetChipEraseResult();
    int EnableProgram(uint16_t address, uint16_t count);  // count: data reports that follow
    int GetCheckSum(uint16_t address, uint16_t* sum);
    int GetPageCheckSum(uint16_t address, uint16_t* sum);
    int ReturnUserMode();
    int SetCodeOption(const uint32_t* option);  // 2 words
    int GetCodeOption(uint32_t* option);        // 2 words
    int GetCodeOption4(uint32_t* option);       // 4 words
    bool WriteData8(const uint8_t* data, int length);  // always 8 bytes, no frame
    bool ReadData8(uint8_t* data, int length);         // always 8 bytes

    // Polled set: each reply is fetched with Enable Check Data.
    int EnableCheckData(uint8_t* reply);  // reply: 8 bytes, the last reply read
    int EnterISPMode();
    int GetFirmwareVersion2(uint32_t* version);
    int CompareISPPassword2(const uint8_t* password);
    int SetEncryptionAlgorithm2(uint8_t algorithm);
    int EnableErase2(uint16_t address, uint8_t count);
    int GetChipEraseResult2();
    int EnableProgram2(uint16_t address, uint16_t count);
    int GetCheckSum2(uint16_t address, uint16_t* sum);
    int ReturnUserMode2();
    int SetCodeOption2(const uint32_t* option);
    int GetCodeOption2(uint32_t* option);

    // 64-byte set.
    int GetFirmwareVersion64(uint32_t* version1, uint32_t* version2);
    int CompareISPPassword64(uint16_t unused1, uint16_t unused2);
    int EnableErase64(uint16_t address, uint8_t count);
    int EnableProgram64(uint32_t address, uint16_t count);
    int SetEncryptionAlgorithm64(const uint8_t* parameter);  // 4 bytes
    bool WriteData64(const uint8_t* data, int length);  // always 64 bytes, no frame
    bool ReadData64(uint8_t* data, int length);         // always 64 bytes

    uint8_t m_byOutBuf[64];  // payload of the 64-byte commands
    uint8_t m_byInBuf[64];   // reply of the 64-byte commands that read
    uint16_t m_wPid;
    uint16_t m_wVid;
    int m_nPollCount;        // busy replies of the current poll

private:
    int Command8(uint8_t code, uint8_t subIndex, const uint8_t* params, uint32_t waitMs, bool statusTest,
                 uint8_t* reply);
    int Polled8(uint8_t code, uint8_t subIndex, const uint8_t* params, uint32_t waitMs, bool statusTest,
                uint8_t* reply);
    int Checksum8(uint8_t code, uint8_t subIndex, uint16_t address, uint32_t waitMs, bool polled, uint16_t* sum);
    bool Send8(const uint8_t* frame);
    int Command64(bool statusTest);
    bool Send64();
};
