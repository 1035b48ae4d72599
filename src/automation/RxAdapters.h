// The receive dispatcher's consumer interfaces met by the automation pieces. Header-only, for
// whoever wires the receive path (the main window); the automation libraries do not need it.
#pragma once

#include "automation/GraphRenderer.h"
#include "automation/RemoteServer.h"
#include "automation/ReqRespMatcher.h"
#include "rx/ReceiveDispatcher.h"

namespace automation {

// Plain byte plot and CSV record plot. The dispatcher checks GraphEnabled / CsvGraphEnabled.
class TGraphRxSink final : public rx::IRxGraphSink {
public:
    explicit TGraphRxSink(TGraphRenderer& graph)
        : m_graph(graph)
    {
    }
    void plotByte(unsigned char b) override { m_graph.plotByte(b); }
    void plotCsvLine(const std::string& line) override { m_graph.plotCsvRecord(line); }

private:
    TGraphRenderer& m_graph;
};

// The request/response matcher. The dispatcher checks ReqRespEnabled.
class TReqRespRxMatcher final : public rx::IRxLineMatcher {
public:
    explicit TReqRespRxMatcher(TReqRespMatcher& matcher)
        : m_matcher(matcher)
    {
    }
    void matchLine(const std::string& line) override { m_matcher.Match(line); }

private:
    TReqRespMatcher& m_matcher;
};

// Every line completed at CR, with CR LF, to every remote client.
class TRemoteRxSink final : public rx::IRxRemoteSink {
public:
    explicit TRemoteRxSink(TRemoteServer& server)
        : m_server(server)
    {
    }
    void sendToAll(const std::string& text) override { m_server.remoteSendToAll(text); }

private:
    TRemoteServer& m_server;
};

} // namespace automation
