// The usbfs requests beyond a launcher's command cycle, each as devio.c
// answers it: resets, endpoint and interface settings, driver binding,
// synchronous bulk, connection details, the disconnect signal, suspend, and
// our preload's own request. Each ends the call.
#pragma once

#include "UsbfsCall.h"

namespace sim {

void Reset(Call& call);
void ClearHaltOrResetEndpoint(Call& call, unsigned long request);
void SetInterface(Call& call);
void DisconnectClaim(Call& call);
void ConnectDriver(Call& call, int interface);
void Bulk(Call& call);
void GetSpeed(Call& call);
void ConnInfoEx(Call& call, unsigned long request);
void DiscSignal(Call& call);
void Suspend(Call& call, unsigned long request);
void DropPrivileges(Call& call);
void Attach(Call& call);
void OpenCheck(Call& call);

// A synchronous transfer the device never answers: the call ends with
// ETIMEDOUT after timeoutMs (never, for 0), without holding up the emulation.
// op is logged now, as it is.
void TimeOut(Call& call, unsigned timeoutMs, Operation op);

// Ends every waiting USBDEVFS_BULK of the device with the errno, on umockdev's thread.
void EndWaitingTransfers(Device& device, int error);
// Lets go of the waiting transfers without completing them (the testbed goes).
void ForgetWaitingTransfers(Device& device);

} // namespace sim
