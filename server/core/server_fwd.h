// Forward declarations of the server's own types, for headers that only name
// them by reference or pointer. Include the type's header to use it.
#pragma once

namespace orvane::server {

class AuthManager;
class AutoMod;
class ChannelManager;
class ConnectionManager;
class Database;
class DmRelay;
class FriendManager;
class LinkPreviewFetcher;
class MediaStore;
class MessageStore;
class ModNotes;
class OrvaneServer;
class P2pRelay;
class PassTransaction;
class PushProvider;
class RateLimiter;
class ReadWorker;
class RoleManager;
class ThreadManager;
class TwoFactor;
class VoiceRouter;
class WalCheckpointer;
class WebhookListener;
struct ClientSession;
struct ServerConfig;

}  // namespace orvane::server

namespace orvane::rendezvous {
class Hub;
}
