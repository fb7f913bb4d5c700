#pragma once
// The program's entry: decides between the set-up mode, a second copy and a normal start, and
// owns the program-wide objects of a normal start.
//
//   set-up mode  first parameter "-a" or "/a": the two elevated set-up steps, no window, no
//                instance claim, exit code 1
//   second copy  another copy of this user runs: it is asked to show its window, exit code 0
//   normal start data folders, XML document, both manager threads, then the main window until
//                it is closed, exit code 0

#include <memory>
#include <pugixml.hpp>

#include "platform/SingleInstance.h"

class CVPNConnMgr;
class OVPNConnMgr;

class CQuennetApp {
 public:
  CQuennetApp();
  ~CQuennetApp();

  // Runs the program and returns the process exit code.
  int Run(int argc, char** argv);

 private:
  bool InitInstance(int argc, char** argv);
  int ExitInstance();
  void StopWorkers();

  // The single-instance claim, held from the normal start until the end.
  std::unique_ptr<ISingleInstance> m_hMutex;
};

// Program-wide objects of a normal start; they live until the process ends.
extern std::shared_ptr<pugi::xml_document> g_pXmlDoc;
extern std::unique_ptr<CVPNConnMgr> g_vpnConnMgr;
extern std::unique_ptr<OVPNConnMgr> g_ovpnConnMgr;
extern int g_nExitCode;
