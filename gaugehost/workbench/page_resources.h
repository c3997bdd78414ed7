// Resource ids of the workbench page's files (gaugehost.rc).
#pragma once

#define PAGE_INDEX_HTML 201
#define PAGE_APP_JS 202
#define PAGE_STYLE_CSS 203
#define PAGE_DYGRAPH_JS 204
#define PAGE_DYGRAPH_CSS 205
#define PAGE_FAVICON_SVG 206
