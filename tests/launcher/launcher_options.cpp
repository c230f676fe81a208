/*
 * Turns the launcher's command line into Options and then into simulated devices on a backend.
 * Flags stand alone, while --device and --fault carry comma-separated key=value fields that are
 * split into a hash. Each field is taken out of the hash as it is read, so any key left over is
 * reported as unknown. The number helpers check ranges and write their message through an optional
 * error pointer. attachDevices runs on the finished Options: it adds every device and then hands
 * each fault to the device it names by its index over all devices.
 */
#include "launcher_options.h"

#include "chip_catalogue.h"
#include "chip_list.h"
#include "sim_backend.h"

#include <QHash>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>

namespace launcher {

namespace {

using Fields = QHash<QString, QString>;

// Writes the text only when the caller passed an error pointer, and always returns false, so every
// check can end with return fail(...).
bool fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

// "key=value,key=value"; a key without a value is "1" (a flag).
bool splitFields(const QString& text, Fields& fields, QString* error)
{
    // SkipEmptyParts lets "kind=1,,count=2" or a trailing comma through as two fields.
    for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const qsizetype eq = part.indexOf(QLatin1Char('='));
        // Keys are trimmed and lower-cased, so "Kind=1" is read as kind. Values keep their case,
        // so a later word comparison such as mode=Boot is refused.
        const QString key = (eq < 0 ? part : part.left(eq)).trimmed().toLower();
        // A bare key such as "disappear" gets the value "1", which a 0-to-1 take then reads as
        // set.
        const QString value = eq < 0 ? QStringLiteral("1") : part.mid(eq + 1).trimmed();
        // A part like "=3" has an empty key and fails the whole text.
        if (key.isEmpty())
            return fail(error, QStringLiteral("empty field in \"%1\"").arg(text));
        // A repeated key fails rather than letting the last one win.
        if (fields.contains(key))
            return fail(error, QStringLiteral("%1 given twice in \"%2\"").arg(key, text));
        fields.insert(key, value);
    }
    return true;
}

// Decimal, or hexadecimal with 0x.
bool number(const QString& text, long long low, long long high, long long& out)
{
    // The 0x prefix is matched case-insensitively and parsing uses base 16, so "0x1FF" gives 511.
    // Text that does not parse leaves ok false and is refused like an out-of-range value.
    bool ok = false;
    const long long value = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? text.mid(2).toLongLong(&ok, 16)
                                                                                         : text.toLongLong(&ok, 10);
    if (!ok || value < low || value > high)
        return false;
    out = value;
    return true;
}

// Generic range-checked field reader. An absent key returns true and leaves out untouched, so the
// spec's default stands.
template <typename T>
bool take(Fields& fields, const QString& key, long long low, long long high, T& out, QString* error)
{
    if (!fields.contains(key))
        return true;
    // take removes the key from the hash, so noneLeft later sees it as consumed.
    const QString text = fields.take(key);
    long long value = 0;
    if (!number(text, low, high, value))
        return fail(error, QStringLiteral("%1=%2: expected a number from %3 to %4").arg(key, text).arg(low).arg(high));
    // The cast cannot lose a value as long as each caller's low/high range fits T.
    out = static_cast<T>(value);
    return true;
}

// A USB ID: hexadecimal, as the window shows it, with or without 0x.
bool takeHexId(Fields& fields, const QString& key, uint16_t& out, QString* error)
{
    if (!fields.contains(key))
        return true;
    const QString text = fields.take(key);
    const QString digits = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? text.mid(2) : text;
    bool ok = false;
    const uint value = digits.toUInt(&ok, 16);
    if (!ok || value > 0xFFFF)
        return fail(error, QStringLiteral("%1=%2: expected 1 to 4 hexadecimal digits").arg(key, text));
    out = static_cast<uint16_t>(value);
    return true;
}

// A count or "forever".
bool takeCount(Fields& fields, const QString& key, int& out, QString* error)
{
    // QHash::value returns an empty string for an absent key, so an absent key falls through to
    // take, which accepts absence.
    if (fields.value(key) == QLatin1String("forever")) {
        fields.remove(key);
        out = sim::kForever;
        return true;
    }
    return take(fields, key, 1, 1000000, out, error);
}

// Milliseconds with a fraction, as microseconds.
bool takeLatency(Fields& fields, int& out, QString* error)
{
    if (!fields.contains(QStringLiteral("latency")))
        return true;
    const QString text = fields.take(QStringLiteral("latency"));
    bool ok = false;
    const double ms = text.toDouble(&ok);
    if (!ok || !(ms >= 0) || ms > 10000)
        return fail(error, QStringLiteral("latency=%1: expected milliseconds from 0 to 10000").arg(text));
    // Rounded to whole microseconds: "1.5" gives 1500 and "0.0004" gives 0.
    out = static_cast<int>(std::lround(ms * 1000));
    return true;
}

// Fails on the first key still in the hash. QHash has no fixed order, so with several unknown keys
// which one is named is not fixed.
bool noneLeft(const Fields& fields, const QString& what, QString* error)
{
    if (fields.isEmpty())
        return true;
    return fail(error, QStringLiteral("%1: unknown field %2").arg(what, fields.keys().first()));
}

bool takeMatch(Fields& fields, sim::Match& out, QString* error)
{
    // Built once; match names are compared case-sensitively.
    static const QHash<QString, sim::Match> kMatches = {
        {QStringLiteral("any"), sim::Match::AnyTransfer}, {QStringLiteral("set"), sim::Match::AnySet},
        {QStringLiteral("get"), sim::Match::AnyGet},      {QStringLiteral("command"), sim::Match::Command},
        {QStringLiteral("reply"), sim::Match::Reply},     {QStringLiteral("data"), sim::Match::DataReport},
        {QStringLiteral("user"), sim::Match::UserRequest},
    };
    if (!fields.contains(QStringLiteral("match")))
        return true;
    const QString text = fields.take(QStringLiteral("match"));
    if (!kMatches.contains(text))
        return fail(error, QStringLiteral("match=%1: expected any, set, get, command, reply, data or user").arg(text));
    out = kMatches.value(text);
    return true;
}

// The models of the chip-name table that the CHIP LIST does not offer (those of kinds 5 and 6), as
// "NAME (kind K)": only the launcher can pick them.
QStringList modelsOffTheList()
{
    // Collects the chip-name table rows whose name does not appear in the CHIP LIST. The list's
    // entries are compared as the name followed by one space.
    QStringList models;
    for (const ChipNameEntry& row : g_ChipNameToKind) {
        const QString name = QString::fromLatin1(row.Name);
        if (std::find(std::begin(Chip_List::kChipNames), std::end(Chip_List::kChipNames), name + QLatin1Char(' '))
            == std::end(Chip_List::kChipNames))
            models << QStringLiteral("%1 (kind %2)").arg(name).arg(row.Kind);
    }
    return models;
}

}  // namespace

// The %1 in the text becomes the off-list models joined with " or ".
QString usage()
{
    return QStringLiteral(
        "Usage: kv-launcher [options]\n"
        "Starts the tool's window with simulated devices attached instead of USB hardware.\n"
        "\n"
        "  --device kind=K[,count=N][,mode=user|boot][,variant=V][,vid=HEX][,pid=HEX][,latency=MS]\n"
        "        N devices of chip kind K (0 to 12). mode=boot: already in its boot code. vid and pid:\n"
        "        the user firmware's IDs in hexadecimal (default 7A3D and 8789, the window's ID edits).\n"
        "        latency: milliseconds every transfer takes (default --latency). May be repeated.\n"
        "  --fault type=T[,device=I][,...]\n"
        "        a fault of device I (counted over all devices, from 0; default 0). Types:\n"
        "          unplug,after=N                    the device is gone from its transfer N on\n"
        "          refuse                            the user firmware refuses the boot jump\n"
        "          transfer,match=M[,code=C][,skip=N][,count=N|forever][,disappear]\n"
        "                                            M: any, set, get, command, reply, data, user\n"
        "          reply,code=C[,sub=S][,how=refused|header][,skip=N][,count=N|forever]\n"
        "          busy,code=C[,polls=N|forever][,skip=N][,count=N|forever]   (kind 6)\n"
        "          ack,report=N[,reads=N]                                     (kind 6)\n"
        "          sum,which=blank|verify|page-blank|page-verify[,offset=N]\n"
        "        Counts run from the device's first transfer; a fault strikes once unless count says more.\n"
        "  --latency MS        milliseconds every transfer of every device takes (default 0)\n"
        "  --file PATH         load this firmware at start (KV8 file, or Intel HEX / binary image)\n"
        "  --chip NAME         chip model for --file (default: the first model of the first device's kind):\n"
        "                      a model of the CHIP LIST, or %1\n"
        "  --sample PATH       write a sample firmware for the first device to PATH and load it: a new\n"
        "                      file, or in place of a file of your own; never through a link\n"
        "  --run               for checks without a person (e.g. under QT_QPA_PLATFORM=offscreen): press\n"
        "                      Start once the window is up, confirm the DEVICE LIST as it opens, answer\n"
        "                      every message box at once as if closed (OK, or No to a question; its\n"
        "                      text goes to stderr), print the message list when the run has ended and\n"
        "                      exit: status 0 after a run that ended with success, 1 after any other\n"
        "                      end or when Start began no run\n"
        "  --rolling-code      tick Enable Rolling Code once the file of --file or --sample has loaded,\n"
        "                      when the tool has enabled it (an INI file beside the firmware, as Load\n"
        "                      File finds it); with --run, after the message list print one line per\n"
        "                      device, counted from 0 over all devices: \"device I rolling code: XX XX ...\",\n"
        "                      the bytes of that device's flash where the run put the rolling code, in\n"
        "                      hexadecimal: from byte 2 x Address, Word_Length words of 2 bytes (4 for\n"
        "                      the 32-bit kinds), by the Address and Word_Length that Start read\n"
        "  --help              this text\n"
        "\n"
        "Without --device one kind-0 device is attached. Numbers are decimal, or hexadecimal with 0x.\n"
        "The window shows the sample skin, unpacked into a temporary folder of the launcher's own.\n")
        .arg(modelsOffTheList().join(QStringLiteral(" or ")));
}

// The kind field is required. The chain stops at the first bad field, with that field's message
// left in error. The ranges are kind 0 to 12, count 1 to 8 and variant 0 to 255. Fields not given
// keep the DeviceSpec defaults.
bool parseDevice(const QString& text, DeviceSpec& spec, QString* error)
{
    Fields fields;
    if (!splitFields(text, fields, error))
        return false;
    const QString what = QStringLiteral("--device %1").arg(text);
    if (!fields.contains(QStringLiteral("kind")))
        return fail(error, what + QStringLiteral(": kind is missing"));
    if (!take(fields, QStringLiteral("kind"), 0, 12, spec.kind, error)
        || !take(fields, QStringLiteral("count"), 1, 8, spec.count, error)
        || !take(fields, QStringLiteral("variant"), 0, 255, spec.variant, error)
        || !takeHexId(fields, QStringLiteral("vid"), spec.vendorId, error)
        || !takeHexId(fields, QStringLiteral("pid"), spec.productId, error)
        || !takeLatency(fields, spec.latencyUs, error))
        return false;
    // The mode field is optional and must be exactly user or boot.
    if (fields.contains(QStringLiteral("mode"))) {
        const QString mode = fields.take(QStringLiteral("mode"));
        if (mode == QLatin1String("user"))
            spec.mode = sim::DeviceMode::User;
        else if (mode == QLatin1String("boot"))
            spec.mode = sim::DeviceMode::Boot;
        else
            return fail(error, what + QStringLiteral(": mode is user or boot"));
    }
    return noneLeft(fields, what, error);
}

bool parseFault(const QString& text, FaultSpec& spec, QString* error)
{
    Fields fields;
    if (!splitFields(text, fields, error))
        return false;
    const QString what = QStringLiteral("--fault %1").arg(text);
    // An absent device field keeps the spec's default index.
    if (!take(fields, QStringLiteral("device"), 0, 63, spec.device, error))
        return false;
    // A missing type gives an empty string, which reaches the final else and fails.
    const QString type = fields.take(QStringLiteral("type"));
    if (type == QLatin1String("unplug")) {
        spec.type = FaultSpec::Type::Unplug;
        // Unplug is a transfer fault on any transfer that makes the device disappear. after=N sets
        // its skip, so the first N transfers pass.
        spec.transfer = sim::TransferFault{sim::Match::AnyTransfer, sim::kAnyCode, 0, 1, true};
        if (!take(fields, QStringLiteral("after"), 0, 10000000, spec.transfer.skip, error))
            return false;
    } else if (type == QLatin1String("refuse")) {
        spec.type = FaultSpec::Type::Refuse;
        // Refuse strikes the first user request once without making the device disappear.
        spec.transfer = sim::TransferFault{sim::Match::UserRequest, sim::kAnyCode, 0, 1, false};
    } else if (type == QLatin1String("transfer")) {
        spec.type = FaultSpec::Type::Transfer;
        // Fields left out keep the transfer fault's defaults. code accepts -1 up to 0x1FF.
        if (!takeMatch(fields, spec.transfer.match, error)
            || !take(fields, QStringLiteral("code"), -1, 0x1FF, spec.transfer.code, error)
            || !take(fields, QStringLiteral("skip"), 0, 10000000, spec.transfer.skip, error)
            || !takeCount(fields, QStringLiteral("count"), spec.transfer.count, error))
            return false;
        // Read as 0 or 1, so both the bare flag and disappear=1 set it, and disappear=2 fails.
        int disappear = 0;
        if (!take(fields, QStringLiteral("disappear"), 0, 1, disappear, error))
            return false;
        spec.transfer.disappear = disappear != 0;
    } else if (type == QLatin1String("reply")) {
        spec.type = FaultSpec::Type::Reply;
        if (!take(fields, QStringLiteral("code"), -1, 0x1FF, spec.reply.code, error)
            || !take(fields, QStringLiteral("sub"), -1, 255, spec.reply.subIndex, error)
            || !take(fields, QStringLiteral("skip"), 0, 10000000, spec.reply.skip, error)
            || !takeCount(fields, QStringLiteral("count"), spec.reply.count, error))
            return false;
        // An absent how means refused.
        const QString how = fields.take(QStringLiteral("how"));
        if (how.isEmpty() || how == QLatin1String("refused"))
            spec.reply.type = sim::ReplyFaultType::Refused;
        else if (how == QLatin1String("header"))
            spec.reply.type = sim::ReplyFaultType::WrongHeader;
        else
            return fail(error, what + QStringLiteral(": how is refused or header"));
    } else if (type == QLatin1String("busy")) {
        spec.type = FaultSpec::Type::Busy;
        // A busy fault's code stops at 0xFF, below the 0x1FF allowed for transfer and reply
        // faults, and polls also accepts forever.
        if (!take(fields, QStringLiteral("code"), -1, 0xFF, spec.busy.code, error)
            || !takeCount(fields, QStringLiteral("polls"), spec.busy.polls, error)
            || !take(fields, QStringLiteral("skip"), 0, 10000000, spec.busy.skip, error)
            || !takeCount(fields, QStringLiteral("count"), spec.busy.count, error))
            return false;
    } else if (type == QLatin1String("ack")) {
        spec.type = FaultSpec::Type::Ack;
        // report accepts 0 up to 10000000, reads starts at 1.
        if (!take(fields, QStringLiteral("report"), 0, 10000000, spec.ack.dataReport, error)
            || !take(fields, QStringLiteral("reads"), 1, 1000000, spec.ack.reads, error))
            return false;
    } else if (type == QLatin1String("sum")) {
        spec.type = FaultSpec::Type::Sum;
        static const QHash<QString, sim::SumKind> kSums = {
            {QStringLiteral("blank"), sim::SumKind::Blank},
            {QStringLiteral("verify"), sim::SumKind::Verify},
            {QStringLiteral("page-blank"), sim::SumKind::PageBlank},
            {QStringLiteral("page-verify"), sim::SumKind::PageVerify},
        };
        // A missing which yields an empty string, which is not in kSums and fails with the list of
        // choices.
        const QString which = fields.take(QStringLiteral("which"));
        if (!kSums.contains(which))
            return fail(error, what + QStringLiteral(": which is blank, verify, page-blank or page-verify"));
        spec.sum.kind = kSums.value(which);
        if (!take(fields, QStringLiteral("offset"), 1, 0xFFFF, spec.sum.offset, error))
            return false;
    } else {
        return fail(error, what + QStringLiteral(": type is unplug, refuse, transfer, reply, busy, ack or sum"));
    }
    // Each branch takes only its own fields, so a field meant for another type, such as polls on a
    // transfer fault, is reported as unknown here.
    return noneLeft(fields, what, error);
}

bool parseArguments(const QStringList& arguments, Options& options, QString* error)
{
    // Options are read in order, and a repeated --device or --fault appends one more spec each
    // time.
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            options.help = true;
            continue;
        }
        if (argument == QLatin1String("--run")) {
            options.run = true;
            continue;
        }
        if (argument == QLatin1String("--rolling-code")) {
            options.rollingCode = true;
            continue;
        }
        static const QStringList kWithValue = {QStringLiteral("--device"), QStringLiteral("--fault"),
                                               QStringLiteral("--latency"), QStringLiteral("--file"),
                                               QStringLiteral("--chip"), QStringLiteral("--sample")};
        // Anything else, including a stray value, is an unknown argument.
        if (!kWithValue.contains(argument))
            return fail(error, QStringLiteral("unknown argument %1").arg(argument));
        if (i + 1 >= arguments.size())
            return fail(error, QStringLiteral("%1 needs a value").arg(argument));
        // The pre-increment consumes the value so the loop skips it.
        const QString value = arguments.at(++i);
        if (argument == QLatin1String("--device")) {
            DeviceSpec spec;
            if (!parseDevice(value, spec, error))
                return false;
            options.devices.push_back(spec);
        } else if (argument == QLatin1String("--fault")) {
            FaultSpec spec;
            if (!parseFault(value, spec, error))
                return false;
            options.faults.push_back(spec);
        } else if (argument == QLatin1String("--latency")) {
            // A one-field hash lets the global --latency reuse the per-device check and message.
            Fields fields{{QStringLiteral("latency"), value}};
            if (!takeLatency(fields, options.latencyUs, error))
                return false;
        } else if (argument == QLatin1String("--file")) {
            options.file = value;
        } else if (argument == QLatin1String("--chip")) {
            // The chip name is checked now because a wrong name would otherwise surface only when
            // Load File rejects the file.
            options.chip = value.trimmed();
            // Said here: Load File would only find the file not valid for it.
            if (!options.chip.isEmpty() && FindChipKind(options.chip, true) < 0)
                return fail(error, QStringLiteral("--chip %1: not a model of the CHIP LIST, nor %2")
                                       .arg(options.chip, modelsOffTheList().join(QStringLiteral(" or "))));
        } else {
            // Only --sample can reach this branch, since kWithValue has been checked.
            options.sample = value;
        }
    }
    // DeviceSpec{} supplies the single default device the usage text describes.
    if (options.devices.empty())
        options.devices.push_back(DeviceSpec{});
    // This is checked after the loop, so the two options conflict in either order.
    if (!options.file.isEmpty() && !options.sample.isEmpty())
        return fail(error, QStringLiteral("--file and --sample: give one of them"));
    return true;
}

// Adds count devices per spec in command-line order, so the fault index runs over all of them. For
// example, "--device kind=1,count=2 --device kind=3" gives devices 0 and 1 of kind 1 and device 2
// of kind 3.
bool attachDevices(sim::SimBackend& backend, const Options& options, QString* error)
{
    std::vector<sim::SimDevice*> devices;
    for (const DeviceSpec& spec : options.devices) {
        for (int n = 0; n < spec.count; ++n) {
            sim::SimDevice& device = backend.addDevice(spec.kind, spec.mode);
            device.setUserIds(spec.vendorId, spec.productId);
            // deviceCount()-1 is the backend's index of the device just added, and the path is
            // built from that index and the device's IDs.
            device.setPath(sim::SimBackend::defaultPath(backend.deviceCount() - 1, device.vendorId(), device.productId()));
            device.setVariant(spec.variant);
            // A negative per-device latency means none was given, so the global --latency applies.
            const int latency = spec.latencyUs >= 0 ? spec.latencyUs : options.latencyUs;
            device.setLatency(std::chrono::microseconds(latency));
            devices.push_back(&device);
        }
    }
    for (const FaultSpec& fault : options.faults) {
        if (fault.device < 0 || size_t(fault.device) >= devices.size())
            return fail(error, QStringLiteral("--fault: there is no device %1 (%2 attached)").arg(fault.device).arg(devices.size()));
        sim::SimDevice& device = *devices[size_t(fault.device)];
        switch (fault.type) {
        // These three types all carry a sim::TransferFault built by parseFault.
        case FaultSpec::Type::Transfer:
        case FaultSpec::Type::Unplug:
        case FaultSpec::Type::Refuse:
            device.addTransferFault(fault.transfer);
            break;
        case FaultSpec::Type::Reply:
            device.addReplyFault(fault.reply);
            break;
        case FaultSpec::Type::Busy:
            device.addBusyFault(fault.busy);
            break;
        case FaultSpec::Type::Ack:
            device.addAckFault(fault.ack);
            break;
        case FaultSpec::Type::Sum:
            device.addSumFault(fault.sum);
            break;
        }
    }
    return true;
}

}  // namespace launcher
