#pragma once

#include "delayproxy.h"

#include <QByteArray>
#include <QList>

#include <vector>

// How each request a client sent reached the proxy: in how many reads, and how far apart.
struct RequestReads
{
    int connection = 0;
    QByteArray path; // "/api/soft/app/info/"
    int reads = 0; // reads that carried bytes of this request
    double spreadMs = 0; // from its first byte's read to its last's
};

// The requests in a trace of client reads, in the order they were completed.
QList<RequestReads> requestReads(const std::vector<DelayProxy::ClientRead> &trace);
