#pragma once

struct UpdateJob;

// Update procedures: one device, already selected in the access layer, from its user firmware
// into its boot code; the firmware-version rules choose the chip-info record of the device's
// variant and the programming sequence, whose result is returned. Every failure returns false;
// a job whose kind lies outside the catalogue or that has no image fails before anything is sent.
bool IspProcedure_KV8F6130(UpdateJob* job);    // kind 0
bool IspProcedure_KV8F6150(UpdateJob* job);    // kind 1
bool IspProcedure_KV8F6160(UpdateJob* job);    // kinds 2, 5
bool IspProcedure_KV8F6130B(UpdateJob* job);   // kind 3
bool IspProcedure_KV8F6150B(UpdateJob* job);   // kinds 4, 7
bool IspProcedure_KV8F61R50(UpdateJob* job);   // kind 6, polled command set
bool IspProcedure_KV8F6147D(UpdateJob* job);   // kind 8
bool IspProcedure_KV8F61R48B(UpdateJob* job);  // kind 12
bool IspProcedure_KV32(UpdateJob* job);        // kinds 9, 10, 11
