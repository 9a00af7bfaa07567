// The X11 probe as a program for the Java tests: one command per line on
// stdin, one answer per line on stdout ("ok ..." or "error ...").
//
//   create HEX X Y W H        a mapped window titled by the hex bytes
//   create-hidden HEX X Y W H one never mapped
//   create-wmname HEX X Y W H one named only by WM_NAME (Latin-1 bytes)
//   info ID                   key=value facts (see x11_probe.h)
//   wait ID KEY VALUE [MS]    until info's KEY equals VALUE; ok or error
//   destroy ID
//   wm                        ok 1 under a window manager, else ok 0
//   idle                      ok and the XScreenSaver idle milliseconds
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "x11_probe.h"

using sonorix::test::X11Probe;

namespace {

std::string unhex(const std::string& h) {
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(char(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

}  // namespace

int main() {
    X11Probe probe(nullptr);
    if (!probe.ok()) {
        std::cout << "error no display" << std::endl;
        return 1;
    }
    std::cout << "ok ready" << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string cmd;
        in >> cmd;
        try {
            if (cmd == "create" || cmd == "create-hidden" || cmd == "create-wmname") {
                std::string hex;
                int x = 0, y = 0, w = 0, h = 0;
                in >> hex >> x >> y >> w >> h;
                Window win = probe.create(unhex(hex), x, y, w, h, cmd != "create-hidden",
                                          cmd == "create-wmname" ? X11Probe::Naming::WmNameLatin1
                                                                 : X11Probe::Naming::NetWmName);
                std::cout << "ok " << win << std::endl;
            } else if (cmd == "info") {
                unsigned long id = 0;
                in >> id;
                std::cout << "ok";
                for (auto& [k, v] : probe.info(Window(id))) std::cout << ' ' << k << '=' << v;
                std::cout << std::endl;
            } else if (cmd == "wait") {
                unsigned long id = 0;
                std::string key;
                long value = 0;
                int ms = 3000;
                in >> id >> key >> value;
                if (!(in >> ms)) ms = 3000;
                bool ok = probe.waitFor(Window(id), [&](const auto& i) {
                    auto it = i.find(key);
                    return it != i.end() && it->second == value;
                }, ms);
                std::cout << (ok ? "ok" : "error timeout") << std::endl;
            } else if (cmd == "destroy") {
                unsigned long id = 0;
                in >> id;
                probe.destroy(Window(id));
                std::cout << "ok" << std::endl;
            } else if (cmd == "wm") {
                std::cout << "ok " << (probe.windowManager() ? 1 : 0) << std::endl;
            } else if (cmd == "idle") {
                std::cout << "ok " << probe.idleMs() << std::endl;
            } else if (cmd == "quit") {
                break;
            } else {
                std::cout << "error unknown command" << std::endl;
            }
        } catch (const std::exception& e) {
            std::cout << "error " << e.what() << std::endl;
        }
    }
    return 0;
}
