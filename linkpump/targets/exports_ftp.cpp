// FTP transfers of the main client: program and PLC files, one file into a
// folder, a system update file, a new folder, and the progress.

#include "exports.h"

#include <cmath>

using namespace lpexport;

// The channel is passed on to the main client without the range check that the text transfer
// uploadFile gets from onChannel. The ip is left out of the debug line.
LP_EXPORT int32_t ftpUploadFile(int32_t type, int32_t channel, char* sPath, char* ip, int cncID)
{
    const cnctargets::Call call;
    const int32_t out = onMain(cncID, [&](AsynchronousClient& c) { return c.ftpUploadFile(type, channel, sPath, ip); });
    Line("long int ftpUploadFile(long int, long int, char*, char*, int)").add(" channel=", channel).add(" cncID=", cncID).text(" sPath=", sPath).add(" type=", type).add(" out=", out);
    return out;
}

// Takes a destination in place of the type and channel of ftpUploadFile. Null paths appear as
// empty texts in the debug line but go to the client as they are.
LP_EXPORT int32_t ftpUploadFileDes(char* source, char* destination, char* ip, int cncID)
{
    const cnctargets::Call call;
    const int32_t out =
        onMain(cncID, [&](AsynchronousClient& c) { return c.ftpUploadFileDes(source, destination, ip); });
    Line("long int ftpUploadFileDes(char*, char*, char*, int)").add(" cncID=", cncID).text(" source=", source).text(" destination=", destination).add(" out=", out);
    return out;
}

LP_EXPORT int32_t ftpUpdateSystem(char* source, char* ip, int cncID)
{
    const cnctargets::Call call;
    const int32_t out = onMain(cncID, [&](AsynchronousClient& c) { return c.ftpUpdateSystem(source, ip); });
    Line("long int ftpUpdateSystem(char*, char*, int)").add(" cncID=", cncID).text(" source=", source).add(" out=", out);
    return out;
}

// The ip comes with each call and is handed on beside the path; this function does not compare it
// with the address the target was added with.
LP_EXPORT int32_t ftpMkdir(char* desPath, char* ip, int cncID)
{
    const cnctargets::Call call;
    const int32_t out = onMain(cncID, [&](AsynchronousClient& c) { return c.ftpMkdir(desPath, ip); });
    Line("long int ftpMkdir(char*, char*, int)").add(" cncID=", cncID).text(" desPath=", desPath).add(" out=", out);
    return out;
}

LP_EXPORT double getFtpUploadFileProgress(int cncID)
{
    const cnctargets::Call call;
    const cnctargets::TargetRef target = cnctargets::find(cncID);
    // Drops the fraction, so 99.7 comes back as 99 and 100 appears only once the client reports
    // it. An absent id gives 1.0, the same value as a progress of 1.4, so it cannot serve as an
    // error mark.
    return target ? std::trunc(target->mainClient.getFtpUploadFileProgress()) : 1.0;
}
