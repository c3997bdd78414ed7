// Resource ids of the workbench page's files (gaugehost.rc): the page, its
// style, its icon, the charting library, app.js and the modules it imports.
#pragma once

#define PAGE_INDEX_HTML 201
#define PAGE_APP_JS 202
#define PAGE_STYLE_CSS 203
#define PAGE_DYGRAPH_JS 204
#define PAGE_DYGRAPH_CSS 205
#define PAGE_FAVICON_SVG 206
#define PAGE_NUMBERS_JS 207
#define PAGE_DOM_JS 208
#define PAGE_ADDRESS_JS 209
#define PAGE_CARDS_JS 210
#define PAGE_PICTURES_JS 211
#define PAGE_SLIDERS_JS 212
#define PAGE_PLOTS_JS 213
#define PAGE_CHECKS_JS 214
#define PAGE_REPLAY_JS 215
#define PAGE_VIEW_JS 216
