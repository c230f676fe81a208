// Writes the seeds of fuzz_device_replies: for each sequence family, the setup of a successful run
// followed by the reply ops that run read, each the reply a sound device gives.
//   write_device_reply_seeds fuzz/corpus/fuzz_device_replies
#include "device_reply_harness.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Seed {
    const char* name;
    DeviceReplySetup setup;
};

uint32_t versionWord(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3)
{
    return uint32_t(b0) | uint32_t(b1) << 8 | uint32_t(b2) << 16 | uint32_t(b3) << 24;
}

// An 8-bit chip whose image carries the device's version; the device's option allows every write.
DeviceReplySetup kv8(uint8_t kind, uint8_t family, uint8_t variant)
{
    DeviceReplySetup setup;
    setup.kind = kind;
    setup.version1 = versionWord(0x00, family, 0x05, variant);
    const uint8_t imageVersion[4] = {0x00, family, 0x05, variant};
    std::memcpy(setup.imageVersion, imageVersion, 4);
    std::memset(setup.option, 0xFF, sizeof setup.option);
    for (int i = 0; i < 7; ++i)
        setup.pattern.push_back(static_cast<uint8_t>(i * 37 + 11));
    return setup;
}

DeviceReplySetup kv32(uint8_t kind, uint8_t chipByte, int8_t securityLevel)
{
    DeviceReplySetup setup = kv8(kind, 0, 0);
    setup.version1 = versionWord(0x20, 0x01, 0x00, chipByte);
    setup.version2 = versionWord(0x34, 0x12, 0xFF, 0xA5);
    setup.securityLevel = securityLevel;
    return setup;
}

std::vector<Seed> seeds()
{
    std::vector<Seed> list = {
        {"kv8_direct_kind0_variant0", kv8(0, 0x01, 0)},
        {"kv8_direct_kind0_variant1", kv8(0, 0x01, 1)},
        {"kv8_direct_kind1_variant0_enc0", kv8(1, 0x02, 0)},
        {"kv8_direct_kind1_variant1_merge", kv8(1, 0x02, 1)},
        {"kv8_direct_kind2", kv8(2, 0x03, 0)},
        {"kv8_direct_kind3", kv8(3, 0x04, 0)},
        {"kv8_direct_kind4", kv8(4, 0x05, 0)},
        {"kv8_direct_kind5", kv8(5, 0x06, 0)},
        {"kv8_direct_kind7", kv8(7, 0x08, 0)},
        {"kv8_direct_kind8_no_option", kv8(8, 0x09, 0)},
        {"kv8_polled_kind6", kv8(6, 0x07, 0)},
        {"option_page_kind8_variant1", kv8(8, 0x09, 1)},
        {"option_page64_kind12", kv8(12, 0x0A, 0)},
        {"kv32_kind9", kv32(9, 3, 0)},
        {"kv32_kind10", kv32(10, 2, 1)},
        {"kv32_kind11", kv32(11, 1, 7)},
    };
    // An image without a version takes the exception's sequence.
    Seed versionless{"kv8_direct_kind4_image_without_version", kv8(4, 0x05, 0)};
    std::memset(versionless.setup.imageVersion, 0, 4);
    list.push_back(versionless);
    // Security bits clear: the code option (page) stays as it is.
    Seed locked{"kv8_direct_kind1_option_locked", kv8(1, 0x02, 1)};
    locked.setup.option[6] = 0x00;
    list.push_back(locked);
    Seed lockedPage{"option_page64_kind12_locked", kv8(12, 0x0A, 0)};
    lockedPage.setup.option[14] = 0x00;
    list.push_back(lockedPage);
    return list;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <seed folder>\n", argv[0]);
        return 2;
    }
    for (const Seed& seed : seeds()) {
        std::vector<uint8_t> input = EncodeDeviceReplySetup(seed.setup);
        input.resize(input.size() + 0x4000, 0x00);  // more sound replies than any run reads
        const DeviceReplyRun first = RunDeviceReplies(input.data(), input.size());
        input.resize(first.consumed);
        const DeviceReplyRun again = RunDeviceReplies(input.data(), input.size());
        if (!first.success || !again.success || again.consumed != input.size()) {
            std::fprintf(stderr, "%s: the run did not succeed on sound replies\n", seed.name);
            return 1;
        }
        const std::string path = std::string(argv[1]) + "/" + seed.name;
        FILE* file = std::fopen(path.c_str(), "wb");
        if (!file || std::fwrite(input.data(), 1, input.size(), file) != input.size() || std::fclose(file) != 0) {
            std::fprintf(stderr, "%s: cannot write\n", path.c_str());
            return 1;
        }
        std::printf("%s: %zu bytes, %d sends, %d reads\n", seed.name, input.size(), again.sends, again.reads);
    }
    return 0;
}
