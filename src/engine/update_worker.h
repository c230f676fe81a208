#pragma once

struct UpdateJob;

using UpdateProcedure = bool (*)(UpdateJob*);

// The update procedure of a chip kind; null for a kind outside 0 to 12.
UpdateProcedure UpdateProcedureForKind(int kind);

// The worker of a run; param is the UpdateJob. Updates the devices of DeviceMask, lowest bit
// first, waits 500 ms after every bit position up to the highest set bit, then posts the last
// device's result (false when none ran) to the job's DialogWnd. Returns 0. Runs on any thread;
// it reaches the window only through DialogWnd.
unsigned IspUpdateThreadProc(void* param);
