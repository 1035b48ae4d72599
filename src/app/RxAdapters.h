// The receive dispatcher's consumer interfaces met by the automation pieces.
// Header-only wiring for whoever builds the receive path (the program's windows, tests); neither
// side needs to know the other.
#pragma once

#include "automation/GraphRenderer.h"
#include "automation/RemoteServer.h"
#include "automation/ReqRespMatcher.h"
#include "rx/ReceiveDispatcher.h"

namespace app {

// Plain byte plot and CSV record plot. The dispatcher checks GraphEnabled / CsvGraphEnabled.
class TGraphRxSink final : public rx::IRxGraphSink {
public:
    explicit TGraphRxSink(automation::TGraphRenderer& graph)
        : m_graph(graph)
    {
    }
    void plotByte(unsigned char b) override { m_graph.plotByte(b); }
    void plotCsvLine(const std::string& line) override { m_graph.plotCsvRecord(line); }

private:
    automation::TGraphRenderer& m_graph;
};

// The request/response matcher. The dispatcher checks ReqRespEnabled.
class TReqRespRxMatcher final : public rx::IRxLineMatcher {
public:
    explicit TReqRespRxMatcher(automation::TReqRespMatcher& matcher)
        : m_matcher(matcher)
    {
    }
    void matchLine(const std::string& line) override { m_matcher.Match(line); }

private:
    automation::TReqRespMatcher& m_matcher;
};

// Every line completed at CR, with CR LF, to every remote client.
class TRemoteRxSink final : public rx::IRxRemoteSink {
public:
    explicit TRemoteRxSink(automation::TRemoteServer& server)
        : m_server(server)
    {
    }
    void sendToAll(const std::string& text) override { m_server.remoteSendToAll(text); }

private:
    automation::TRemoteServer& m_server;
};

} // namespace app
