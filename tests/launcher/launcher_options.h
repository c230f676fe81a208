#pragma once

#include "sim_device.h"
#include "sim_faults.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace sim {
class SimBackend;
}

// The launcher's command line: which simulated devices to attach, with which faults, and which
// firmware to load.
namespace launcher {

// One --device: `count` devices of a chip kind.
struct DeviceSpec {
    int kind = 0;
    int count = 1;
    sim::DeviceMode mode = sim::DeviceMode::User;
    int variant = 0;
    uint16_t vendorId = 0x7A3D;   // user firmware's IDs: those of the window's ID edits
    uint16_t productId = 0x8789;
    int latencyUs = -1;           // per transfer; -1: --latency
};

// One --fault, for the device at `device` (counted over every device attached, from 0).
struct FaultSpec {
    enum class Type { Transfer, Reply, Busy, Ack, Sum, Unplug, Refuse };
    Type type = Type::Transfer;
    int device = 0;
    sim::TransferFault transfer;
    sim::ReplyFault reply;
    sim::BusyFault busy;
    sim::AckFault ack;
    sim::SumFault sum;
};

struct Options {
    std::vector<DeviceSpec> devices;
    std::vector<FaultSpec> faults;
    int latencyUs = 0;
    QString file;    // firmware loaded at start, as Load File would
    QString chip;    // chip model for it; empty: the first model of the first device's kind
    QString sample;  // write a sample firmware for the first device here, then load it
    bool run = false;  // press Start once, with nobody at the window, and exit with the run's result
    bool rollingCode = false;  // tick Enable Rolling Code once the file has loaded; with run, print the codes
    bool help = false;
};

QString usage();

// Reads the arguments after the program name. false, with the reason in *error, on anything it
// does not understand.
bool parseArguments(const QStringList& arguments, Options& options, QString* error);
bool parseDevice(const QString& text, DeviceSpec& spec, QString* error);
bool parseFault(const QString& text, FaultSpec& spec, QString* error);

// Attaches the devices and switches their faults on. false when a fault names no device.
bool attachDevices(sim::SimBackend& backend, const Options& options, QString* error);

}  // namespace launcher
