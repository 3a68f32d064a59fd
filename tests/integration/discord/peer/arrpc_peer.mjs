// A real Discord IPC server for the presence tests: arRPC's own connection and SET_ACTIVITY handling on
// the Unix socket "discord-ipc-N" in $XDG_RUNTIME_DIR, and nothing else. arRPC's normal start-up would
// also open its WebSocket bridge on TCP ports and scan processes, so its server object is assembled here
// without running that constructor.
//
// Prints one line per event on standard output, prefixed so that arRPC's own log lines are told apart:
//   PEER-LISTENING <socket path>
//   PEER-ACTIVITY <JSON of what arRPC reports: {activity, pid, socketId}>
// Exits when standard input closes, or after 60 s at the latest.
import { EventEmitter } from 'events';
import RPCServer from 'arrpc/src/server.js';
import IPCServer from 'arrpc/src/transports/ipc.js';

setTimeout(() => process.exit(2), 60_000);
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();

const server = Object.create(RPCServer.prototype);
EventEmitter.call(server);
const handlers = {
  connection: server.onConnection.bind(server),
  message: server.onMessage.bind(server),
  close: server.onClose.bind(server),
};
server.on('activity', (data) => process.stdout.write(`PEER-ACTIVITY ${JSON.stringify(data)}\n`));
server.ipc = await new IPCServer(handlers);
process.stdout.write(`PEER-LISTENING ${server.ipc.server.address()}\n`);
