// What the catalogue costs: parsing server lists of growing size (time, peak memory), and a
// whole catalogue load from the loopback demo provider with 200 オルミナ profiles, with one
// connection for the load against a new connection per download.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <QCoreApplication>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>

#include "catalogue/ServerList.h"
#include "common/DataFolders.h"
#include "platform/HttpClient.h"
#include "ras/VPNConnMgr.h"
#include "tests/catalogue/support/DemoProvider.h"

namespace {

constexpr double kMiB = 1024.0 * 1024.0;

// A list of `servers` servers, a third of each service, as the provider writes it.
QByteArray MakeServerList(int servers) {
  QByteArray body =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VPN>\n  <Settings>\n"
      "    <ServerList>\n";
  for (int i = 0; i < servers; ++i) {
    const char* service = i % 3 == 0 ? "ペルタス" : i % 3 == 1 ? "ZANKL" : "オルミナ";
    body += "      <URL name=\"" + QByteArray(service) + " 東京" + QByteArray::number(i) +
            "\" ipaddr=\"10." + QByteArray::number(i >> 16) + "." +
            QByteArray::number((i >> 8) & 255) + "." + QByteArray::number(i & 255) + "\"/>\n";
  }
  body +=
      "    </ServerList>\n    <DNS primary=\"203.0.113.53\" secondary=\"203.0.113.54\"/>\n"
      "    <L2TP sharekey=\"share-key\" orumina_sharekey=\"orumina-key\"/>\n  </Settings>\n"
      "</VPN>\n";
  return body;
}

// A line of /proc/self/status in KiB ("VmRSS", "VmHWM").
double StatusKiB(const char* field) {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith(field))
      return line.mid(line.indexOf(':') + 1).trimmed().split(' ')[0].toDouble();
  return 0;
}

// Resets the peak resident size to the current one (Linux 4.0 and later).
bool ResetPeakRss() {
  QFile clear(QStringLiteral("/proc/self/clear_refs"));
  return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

void BM_ParseServerList(benchmark::State& state) {
  const int servers = static_cast<int>(state.range(0));
  const QByteArray body = MakeServerList(servers);
  pugi::xml_document document;

  // Memory, measured once outside the timed loop: how far the resident size rises above where it
  // stood during one parse, and how much heap the finished catalogue holds.
  ::malloc_trim(0);
  const bool peakReset = ResetPeakRss();
  const double rssBefore = StatusKiB("VmRSS:");
  const std::size_t heapBefore = ::mallinfo2().uordblks + ::mallinfo2().hblkhd;
  std::optional<catalogue::ServerCatalog> kept = catalogue::ParseServerList(body, document);
  const std::size_t heapAfter = ::mallinfo2().uordblks + ::mallinfo2().hblkhd;
  const double rssPeak = StatusKiB("VmHWM:");
  if (!kept || kept->serverNames.size() != servers) state.SkipWithError("the list did not load");
  kept.reset();

  for (auto _ : state) {
    auto catalog = catalogue::ParseServerList(body, document);
    benchmark::DoNotOptimize(catalog);
  }
  state.SetItemsProcessed(state.iterations() * servers);
  state.SetBytesProcessed(state.iterations() * body.size());
  state.counters["list_MiB"] = body.size() / kMiB;
  if (peakReset) state.counters["peak_rss_rise_MiB"] = (rssPeak - rssBefore) / 1024.0;
  state.counters["catalogue_heap_MiB"] =
      (static_cast<double>(heapAfter) - static_cast<double>(heapBefore)) / kMiB;
}
BENCHMARK(BM_ParseServerList)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The demo provider with 200 オルミナ servers, shared by the load benchmarks.
testsupport::DemoProvider* Provider() {
  static testsupport::DemoProvider* provider = [] {
    auto* p = new testsupport::DemoProvider;
    if (!p->Start({QStringLiteral("--orumina"), QStringLiteral("200")})) return p;
    p->UseAsInstallation();
    return p;
  }();
  return provider;
}

void BM_CatalogueLoad(benchmark::State& state) {
  const bool reuse = state.range(0) != 0;
  testsupport::DemoProvider* provider = Provider();
  if (provider->Port() == 0) {
    state.SkipWithError("the demo provider did not start");
    return;
  }
  int connectionsBefore = provider->Connections();
  for (auto _ : state) {
    CVPNConnMgr mgr;
    mgr.m_pXmlDoc = std::make_shared<pugi::xml_document>();
    mgr.m_bReuseConnections = reuse;
    mgr.OnLoadCatalog(0, 0);  // on this thread; no windows, so nothing is sent
    if (mgr.m_arrProfileNames.size() != 200 || mgr.m_bOfflineShown) {
      state.SkipWithError("the load failed");
      break;
    }
  }
  state.counters["downloads_per_load"] = 203;
  state.counters["connections_per_load"] = benchmark::Counter(
      provider->Connections() - connectionsBefore, benchmark::Counter::kAvgIterations);
  state.SetLabel(reuse ? "one connection per load" : "a new connection per download");
}
BENCHMARK(BM_CatalogueLoad)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QLoggingCategory::setFilterRules(QStringLiteral("zorvalent.*.info=false"));
  // The load's files (profiles, banner picture) go to a private folder, not the user's.
  QTemporaryDir home;
  qputenv("LOCALAPPDATA", QFile::encodeName(home.path()));
  qputenv("TMPDIR", QFile::encodeName(home.path()));
  qputenv("no_proxy", "127.0.0.1");
  CreateDataFolders();
  platform::InitHttpClient();

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  delete Provider();
  return 0;
}
