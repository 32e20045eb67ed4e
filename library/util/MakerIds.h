#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// Identifiers of the maker that every program of the suite shares: USB and MIDI IDs of the
// devices and the reverse-DNS names of the programs.
namespace MakerIds {

inline constexpr uint16_t kUsbVendorId = 0x1209;
inline constexpr uint16_t kUsbProductIdPxConv7 = 0x7001;  // PX-CONV-7 (DAC)
inline constexpr uint16_t kUsbProductIdIloI = 0x7002;     // Ilo I (audio interface)
inline constexpr uint16_t kUsbProductIdThDac = 0x7003;    // TH-DAC

inline constexpr uint8_t kMidiManufacturerId = 0x7D;
inline constexpr uint8_t kMidiModelPxConv7 = 0x51;
inline constexpr uint8_t kMidiModelIloI = 0x52;

inline constexpr const char* kReverseDnsPrefix = "org.tonehaven";

// The preference domain of a program: "org.tonehaven." followed by the program's word
// ("org.tonehaven.Tonehaven").
// Built in place: GCC's inlining of operator+ on temporary strings makes it see a copy past the
// small-string buffer that never happens.
inline std::string PreferenceDomain(std::string_view program) {
    std::string domain(kReverseDnsPrefix);
    domain += '.';
    domain += program;
    return domain;
}

}  // namespace MakerIds
