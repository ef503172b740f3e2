// The page-command handler the program installs: dispatch_command with the
// real command bodies.
#pragma once

#include "lib/commands.h"
#include "platform/ipc/invoke.h"

namespace zelk {

// The bodies the ten commands run in this program.
CommandBodies make_command_bodies();

// The command handler: dispatch_command over make_command_bodies, a name it
// does not know rejected with "Command {} not found".
void handle_page_command(ipc::InvokeCall& call);

}  // namespace zelk
